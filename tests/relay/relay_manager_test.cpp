// The relay manager with a fake clock, a fake receiver API and stand-in programs.
#include "agent/relay/relay_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/base/files.hpp"
#include "tests/relay/fake_relay_env.hpp"

namespace lumar::relay::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Platform base addresses used as pusher outputs. The pusher's output is the address and the key
// joined by one slash, and a trailing slash on the address is not doubled: the youtube target set
// below as YT + "/" still pushes to YT + "/k1".
const std::string YT = "rtmp://a.example/live2";
const std::string RT = "rtmp://b.example/live_push";

// True if any entry's name contains ".new" anywhere. The tests use it to check that a rewrite of a
// stored file leaves nothing behind beside the file itself.
bool has_new_file(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".new") != std::string::npos) return true;
    }
    return false;
}

// The relay's folder, the parents made for it and the recording folders are owner-only
// whatever the umask the agent was started with.
TEST_F(RelayTest, EveryFolderTheRelayMakesIsOwnerOnly) {
    // Puts the relay's folder two levels under a folder that does not exist yet, so the relay has
    // to create tmp/agent as well as its own folder.
    home = tmp / "agent" / "relay";
    // With a zero umask, every folder keeps exactly the mode it is created with. The expected 0700
    // therefore has to come from the relay's own modes and not from the mask. The old mask is
    // restored before the checks.
    const mode_t before = ::umask(0);
    auto relay = make();
    relay->set_rec_part("p1");
    api->set_live(true);
    // One live pass with a named part is what creates sermon and sermon/p1, so these can be
    // checked too.
    relay->tick();
    ::umask(before);
    for (const fs::path& dir : {tmp / "agent", home, home / "sermon", home / "sermon" / "p1"})
        EXPECT_EQ(testing::file_mode(dir), 0700u) << dir;
}

TEST_F(RelayTest, PlatformTargetsAreRestoredAfterARestartByAge) {
    // Each row's "at" lies age_hours before now. youtube is 35.9 h old, rutube 36.1 h, and vk
    // -11/60 h, which stamps it eleven minutes in the future. Only youtube is expected back:
    // rutube is past the 36 h cut-off, and vk is logged among the ones not restored.
    double now = wall_now();
    auto row = [&](const std::string& name, double age_hours) {
        return json{{"name", name}, {"url", YT}, {"key", "k-" + name}, {"enabled", true}, {"kind", "platform"},
                    {"at", now - age_hours * 3600}};
    };
    write_file("targets.json", json{{"targets", json::array({row("youtube", 35.9), row("rutube", 36.1),
                                                             row("vk", -11.0 / 60)})}}
                                   .dump());
    ::chmod((home / "targets.json").c_str(), 0644);
    lumar::testing::LogCapture logs;
    auto relay = make();

    auto targets = relay->list_targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], (Target{"youtube", YT, "k-youtube"}));
    // The restored age is logged with one decimal, as 35.9 h.
    EXPECT_TRUE(logs.contains("цели площадок восстановлены после перезапуска: youtube (35.9 ч)"));
    EXPECT_TRUE(logs.contains("цели площадок старше 36 ч не восстановлены: rutube, vk"));
    // The file is rewritten without the stale rows, owner-only, with nothing left behind.
    auto doc = json::parse(*files::read(home / "targets.json"));
    ASSERT_EQ(doc["targets"].size(), 1u);
    EXPECT_EQ(doc["targets"][0]["name"], "youtube");
    // The kept row keeps its original "at", not the load time, so a restart does not make a target
    // look younger.
    EXPECT_NEAR(doc["targets"][0]["at"].get<double>(), now - 35.9 * 3600, 1e-3);
    EXPECT_EQ(testing::file_mode(home / "targets.json"), 0600);
    EXPECT_EQ(testing::file_mode(home), 0700);
    EXPECT_FALSE(has_new_file(home));
    // The stream key must never appear in the log.
    EXPECT_FALSE(logs.contains("k-youtube"));

    // Restored targets are pushed once a stream comes.
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_pushers(1));
    // The pusher's last argument is its output: the address, a slash and the key.
    EXPECT_EQ(pusher_calls()[0].last(), YT + "/k-youtube");
}

TEST_F(RelayTest, UnreadableFilesAreLoggedAndIgnored) {
    // Three files, each unreadable in its own way: broken JSON, an array holding a non-object
    // element, and an array where held.json is expected to hold an object.
    write_file("targets.json", "{broken");
    write_file("manual_targets.json", "[{\"name\":\"a\",\"url\":\"rtmp://x\",\"key\":\"k\"},7]");
    write_file("held.json", "[]");
    lumar::testing::LogCapture logs;
    auto relay = make();
    // The one well-formed manual row still loads, so one bad element does not cost the others.
    ASSERT_EQ(relay->list_targets().size(), 1u);
    // The log line carries the parser's error name in parentheses.
    EXPECT_TRUE(logs.contains("цели площадок не прочитались (JSONDecodeError"));
    EXPECT_TRUE(logs.contains("ручные цели раздачи не прочитались ("));
    EXPECT_TRUE(logs.contains("стоп площадок не прочитался ("));
}

TEST_F(RelayTest, SettingTargetsWritesOnlyPushablePlatformRows) {
    auto relay = make();
    // An empty address and key switch vk off. vk is still listed but not written to disk: only
    // rows that can be pushed are stored, each marked "platform" and stamped with the current wall
    // time.
    relay->set_platform_targets({{"youtube", {YT, "k1"}}, {"vk", {"", ""}}});
    EXPECT_EQ(relay->list_targets().size(), 2u);
    auto doc = json::parse(*files::read(home / "targets.json"));
    ASSERT_EQ(doc["targets"].size(), 1u);
    EXPECT_EQ(doc["targets"][0]["name"], "youtube");
    EXPECT_EQ(doc["targets"][0]["kind"], "platform");
    EXPECT_NEAR(doc["targets"][0]["at"].get<double>(), wall_now(), 1e-3);

    // Once no row can be pushed, the file is removed rather than left empty. Both names stay
    // listed.
    relay->set_platform_targets({{"youtube", {"", ""}}});
    EXPECT_FALSE(fs::exists(home / "targets.json"));
    EXPECT_EQ(relay->list_targets().size(), 2u);
}

TEST_F(RelayTest, PushersFollowTheStreamAndTheKeys) {
    auto relay = make();
    std::vector<std::string> events;
    std::mutex m;
    // Records the order of the callbacks. before_live logs how many pushers had started, so
    // "before:0" proves it runs before any pusher.
    relay->set_on_change([&](bool live) {
        std::lock_guard g(m);
        events.push_back(live ? "live" : "idle");
    });
    relay->set_before_live([&] {
        std::lock_guard g(m);
        events.push_back("before:" + std::to_string(pusher_calls().size()));
    });
    relay->set_platform_targets({{"youtube", {YT + "/", "k1"}}, {"rutube", {RT, "k2"}}});
    // This manual name has non-ASCII letters and a space. It reaches the receiver percent-encoded
    // in the pusher's input query, as checked at args[8].
    relay->add_manual("Сайт церкви", "rtmp://127.0.0.1:1/app", "own");
    EXPECT_TRUE(pusher_calls().empty());  // no stream yet

    api->set_live(true);
    // tick returns true while the stream is live and false once it is gone.
    EXPECT_TRUE(relay->tick());
    ASSERT_TRUE(wait_pushers(3));
    auto yt = pusher_calls("youtube");
    ASSERT_EQ(yt.size(), 1u);
    // Reads the receiver's local live path as user relay, with a lumar query naming the target.
    // Codecs are copied, and each side has a 5 s I/O timeout, since ffmpeg's -rw_timeout is in
    // microseconds. The output is flv to the address and key.
    EXPECT_EQ(yt[0].args, (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-rw_timeout", "5000000",
                                                    "-fpsprobesize", "0", "-i",
                                                    "rtmp://127.0.0.1:1935/live?user=relay&pass=read-pass&lumar=youtube", "-c", "copy",
                                                    "-rw_timeout", "5000000", "-f", "flv", YT + "/k1"}));
    auto own = pusher_calls("Сайт церкви");
    ASSERT_EQ(own.size(), 1u);
    // args[8] is the input URL: it follows the eight arguments from -hide_banner through -i.
    EXPECT_EQ(own[0].args[8], "rtmp://127.0.0.1:1935/live?user=relay&pass=read-pass&lumar=%D0%A1%D0%B0%D0%B9%D1%82%20%D1%86%D0%B5%D1%80%D0%BA%D0%B2%D0%B8");
    {
        std::lock_guard g(m);
        EXPECT_EQ(events, (std::vector<std::string>{"before:0", "live"}));
    }

    // A new key while live: the old pusher goes and the new one starts in the same pass.
    relay->set_platform_targets({{"youtube", {YT, "k1-new"}}});
    // A changed key stops the old pusher inside set_platform_targets itself, before any tick. The
    // start counter for the name then reaches 2.
    EXPECT_FALSE(pid_alive(yt[0].pid));
    ASSERT_TRUE(wait_pushers(4));
    EXPECT_EQ(pusher_calls("youtube").back().last(), YT + "/k1-new");
    EXPECT_EQ(relay->pusher_starts("youtube"), 2);

    // Switched off with an empty pair: stopped at the next pass, still listed.
    int rutube_pid = pusher_calls("rutube")[0].pid;
    // Only rutube is named here. youtube, left out of the map, keeps its target and its pusher, as
    // the later youtube_pid check shows.
    relay->set_platform_targets({{"rutube", {"", ""}}});
    EXPECT_FALSE(pid_alive(rutube_pid));
    EXPECT_EQ(relay->list_targets().size(), 3u);

    // Removing the manual output stops its pusher.
    relay->remove_manual("Сайт церкви");
    // Removing a manual output stops its pusher at once and drops it from the list, leaving 2 of
    // 3.
    EXPECT_FALSE(pid_alive(own[0].pid));
    EXPECT_EQ(relay->list_targets().size(), 2u);

    // The stream goes: every pusher stops and the change is told.
    int youtube_pid = pusher_calls("youtube").back().pid;
    api->set_live(false);
    EXPECT_FALSE(relay->tick());
    EXPECT_FALSE(pid_alive(youtube_pid));
    // A stopped pusher reports zero uptime.
    EXPECT_EQ(relay->pusher_uptime("youtube"), 0);
    std::lock_guard g(m);
    EXPECT_EQ(events.back(), "idle");
}

TEST_F(RelayTest, ManualOutputsRefuseTheRecorderNameAndNonRtmpAddresses) {
    auto relay = make();
    // Refused names are compared without regard to case. They are rec (the recorder's own lumar
    // query), the platform names, and the empty name.
    for (const char* taken : {"rec", "REC", "youtube", "YouTube", "RUTUBE", "rutube", "vk", "Vk", ""}) {
        EXPECT_THROW(relay->add_manual(taken, "rtmp://x/app", "k"), TargetRefused) << taken;
    }
    EXPECT_TRUE(relay->list_targets().empty());
    // An address that is not rtmp is stored but never pushed. The stored form is compact JSON with
    // the keys in the order name, url, key, enabled, kind.
    relay->add_manual("file", "file:///tmp/app", "out.flv");
    api->set_live(true);
    relay->tick();
    EXPECT_TRUE(pusher_calls().empty());
    EXPECT_EQ(*files::read(home / "manual_targets.json"), R"([{"name":"file","url":"file:///tmp/app","key":"out.flv","enabled":true,"kind":"manual"}])");
}

TEST_F(RelayTest, AManualOutputKeptUnderAPlatformNameDoesNotTakeThePlatformsPlace) {
    // Written by a version that allowed the name, beside the platform's own target.
    write_file("manual_targets.json",
               R"([{"name":"youtube","url":"rtmp://x/app","key":"mine","enabled":true,"kind":"manual"},)"
               R"({"name":"Сайт","url":"rtmp://x/app","key":"site","enabled":true,"kind":"manual"}])");
    write_file("targets.json", json{{"targets", json::array({json{{"name", "youtube"}, {"url", YT}, {"key", "k-youtube"},
                                                                  {"enabled", true}, {"kind", "platform"},
                                                                  {"at", wall_now() - 3600}}})}}
                                   .dump());
    auto relay = make();
    // The manual row named youtube is dropped and the platform's own target keeps the name. Manual
    // outputs are listed before platform targets.
    auto targets = relay->list_targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].name, "Сайт");
    EXPECT_EQ(targets[1], (Target{"youtube", YT, "k-youtube"}));
}

TEST_F(RelayTest, QuickFailuresBackOffAndAHealthyRunRestartsAtOnce) {
    lumar::testing::LogCapture logs;
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "secret-key"}}});
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_pushers(1));

    // Lived 30 s each time: waits 1, 2, 5, 10 s; then one that lived 61 s comes back at once.
    struct Step {
        double lived;
        double pause;
    } steps[] = {{30, 1}, {30, 2}, {30, 5}, {30, 10}, {30, 10}, {61, 0}};
    std::size_t starts = 1;
    for (const auto& s : steps) {
        advance(s.lived);
        kill_and_wait(pusher_calls().back().pid);
        // Each step follows the same order. A tick notices the death, a tick 0.1 s before the
        // pause ends must not restart, and a tick at the pause's end must restart. With no pause,
        // the single tick below restarts.
        if (s.pause > 0) {
            relay->tick();
            advance(s.pause - 0.1);
            relay->tick();
            EXPECT_EQ(pusher_calls().size(), starts) << "restarted too early after " << s.pause;
            advance(0.1);
        }
        relay->tick();
        ASSERT_TRUE(wait_pushers(++starts)) << "not restarted after " << s.pause;
    }
    // One first start plus six restarts.
    EXPECT_EQ(relay->pusher_starts("youtube"), 7);
    EXPECT_TRUE(logs.contains("пушер youtube упал, прожив 30 с; падений подряд 1, перезапуск через 1 с (запусков всего 1)"));
    EXPECT_TRUE(logs.contains("пушер youtube упал, прожив 30 с; падений подряд 4, перезапуск через 10 с (запусков всего 4)"));
    EXPECT_FALSE(logs.contains("падений подряд 5"));
    EXPECT_TRUE(logs.contains("пушер youtube упал, прожив 61 с (поток был принят) — поднимаю сразу (запусков всего 6)"));
    // The key stays out of the crash log lines too.
    EXPECT_FALSE(logs.contains("secret-key"));
}

TEST_F(RelayTest, ARefusingTargetShowsInHealthAndDoesNotStopTheOthers) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "good"}}, {"vk", {RT, "dead"}}});
    api->set_live(true);
    // Six passes, 12 s apart. Each waits until vk is seen dead before the clock moves on, so its
    // pusher is started anew in the next pass. youtube keeps one run of 6 × 12 = 72 s.
    for (int pass = 0; pass < 6; ++pass) {
        relay->tick();
        lumar::testing::wait_for([&] { return !relay->pusher_health()["vk"].alive; }, std::chrono::seconds(3));
        advance(12);
    }
    auto health = relay->pusher_health();
    EXPECT_GE(health["vk"].starts_3min, 3);
    EXPECT_FALSE(health["vk"].alive);
    EXPECT_EQ(health["vk"].uptime, std::nullopt);
    EXPECT_TRUE(health["youtube"].alive);
    EXPECT_EQ(health["youtube"].starts, 1);
    EXPECT_NEAR(*health["youtube"].uptime, 72, 1e-6);
    // Starts older than three minutes leave the recent count.
    advance(200);
    EXPECT_EQ(relay->pusher_health()["vk"].starts_3min, 0);
}

// OBS started three times within three minutes (a test, the real start, a reconnect):
// each stream starts every pusher once, and a stream's end clears the recent starts, so
// no platform looks as if it kept refusing. Within one stream the starts still add up.
TEST_F(RelayTest, TheRecentStartsAreThoseOfThePresentStream) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "k1"}}, {"rutube", {RT, "k2"}}});
    std::size_t started = 0;
    for (int stream = 0; stream < 3; ++stream) {
        // The second argument marks a distinct publication for each stream. Each stream starts
        // both pushers once, so the count of started pushers grows by two.
        api->set_live(true, "t" + std::to_string(stream));
        relay->tick();
        started += 2;
        ASSERT_TRUE(wait_pushers(started));
        advance(20);
        relay->tick();
        for (const auto& [name, h] : relay->pusher_health()) EXPECT_EQ(h.starts_3min, 1) << name;
        api->set_live(false);
        relay->tick();
        advance(30);
    }
    for (const auto& [name, h] : relay->pusher_health()) {
        EXPECT_EQ(h.starts, 3) << name;
        EXPECT_EQ(h.starts_3min, 0) << name;
        EXPECT_FALSE(h.alive) << name;
    }

    // A pusher that ends while its stream is present: its start again counts.
    api->set_live(true, "t3");
    relay->tick();
    started += 2;
    ASSERT_TRUE(wait_pushers(started));
    advance(20);
    // Killed mid-stream, then ticked again 5 s later, which is past the first quick-crash wait of
    // 1 s. rutube's recent starts then count the restart as well, giving 2 against youtube's 1.
    kill_and_wait(pusher_calls("rutube").back().pid);
    relay->tick();
    advance(5);
    relay->tick();
    ASSERT_TRUE(wait_pushers(started + 1));
    auto health = relay->pusher_health();
    EXPECT_EQ(health["rutube"].starts_3min, 2);
    EXPECT_EQ(health["youtube"].starts_3min, 1);
}

TEST_F(RelayTest, HoldsLastUntilTheStreamIsAwayLongEnough) {
    auto relay = make();
    std::vector<std::string> freed;
    relay->set_on_unhold([&](const std::vector<std::string>& names) { freed = names; });
    relay->set_platform_targets({{"youtube", {YT, "k1"}}, {"vk", {RT, "k2"}}});
    // A hold on a name with no target is refused.
    EXPECT_FALSE(relay->hold("nobody"));
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_pushers(2));
    int vk_pid = pusher_calls("vk")[0].pid;
    // A hold stops the pusher at once, and the next pass leaves it stopped.
    EXPECT_TRUE(relay->hold("vk"));
    EXPECT_FALSE(pid_alive(vk_pid));
    EXPECT_EQ(relay->held(), std::set<std::string>{"vk"});
    EXPECT_TRUE(relay->pusher_health()["vk"].held);
    relay->tick();
    EXPECT_EQ(pusher_calls("vk").size(), 1u);

    // The stream goes away: held() is empty though the hold stays, with the gone time on disk.
    api->set_live(false);
    relay->tick();
    // held() lists holds only while a stream is present. The hold itself is kept on disk, with the
    // time the stream went away.
    EXPECT_TRUE(relay->held().empty());
    auto doc = json::parse(*files::read(home / "held.json"));
    EXPECT_EQ(doc["names"], json::array({"vk"}));
    EXPECT_NEAR(doc["gone"].get<double>(), wall_now(), 1e-3);

    // Back after 119 s: the same broadcast, the hold stays.
    advance(119);
    api->set_live(true);
    relay->tick();
    EXPECT_EQ(relay->held(), std::set<std::string>{"vk"});
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(json::parse(*files::read(home / "held.json"))["gone"], nullptr);

    // Away 120 s: a new broadcast, the holds are cleared and told.
    api->set_live(false);
    relay->tick();
    // Away 120 s counts as a new broadcast. on_unhold gets the freed names, the file is removed,
    // and vk's pusher starts again as the third start.
    advance(120);
    api->set_live(true);
    relay->tick();
    EXPECT_EQ(freed, std::vector<std::string>{"vk"});
    EXPECT_TRUE(relay->held().empty());
    EXPECT_FALSE(fs::exists(home / "held.json"));
    ASSERT_TRUE(wait_pushers(3));
}

TEST_F(RelayTest, HoldWrittenDuringAStreamIsClearedByTheNextStreamAfterRestart) {
    // No gone time is stored, so the next stream clears the hold. The empty name is not passed on
    // to on_unhold.
    write_file("held.json", R"({"names":["vk",""]})");
    auto relay = make();
    std::vector<std::string> freed;
    relay->set_on_unhold([&](const std::vector<std::string>& names) { freed = names; });
    api->set_live(true);
    relay->tick();
    EXPECT_EQ(freed, std::vector<std::string>{"vk"});
}

TEST_F(RelayTest, ANewWorkingKeyEndsAHoldAndAnEmptyPairDoesNot) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "k1"}}, {"vk", {RT, "k2"}}});
    relay->hold("youtube");
    relay->hold("vk");
    lumar::testing::LogCapture logs;
    // A new working key for youtube ends its hold and is logged. The empty pair for vk does not
    // end its hold.
    relay->set_platform_targets({{"youtube", {YT, "k1-new"}}, {"vk", {"", ""}}});
    api->set_live(true);
    relay->tick();
    EXPECT_EQ(relay->held(), std::set<std::string>{"vk"});
    EXPECT_TRUE(logs.contains("новый эфир на youtube: стоп снят"));
    // release is true only for a name that was held.
    EXPECT_EQ(relay->release("vk"), true);
    EXPECT_EQ(relay->release("vk"), false);
    relay->hold("youtube");
    // clear_holds returns the names it freed and removes held.json.
    EXPECT_EQ(relay->clear_holds(), std::vector<std::string>{"youtube"});
    EXPECT_FALSE(fs::exists(home / "held.json"));
}

TEST_F(RelayTest, PauseStopsWithoutTouchingTheDisk) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "k1"}}});
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_pushers(1));
    auto before = *files::read(home / "targets.json");
    // A 5 s pause stops the pusher now. A tick at 4.9 s does not restart it, and one at 5.1 s
    // does. targets.json stays byte for byte the same.
    relay->pause({"youtube"}, 5);
    EXPECT_FALSE(pid_alive(pusher_calls()[0].pid));
    advance(4.9);
    relay->tick();
    EXPECT_EQ(pusher_calls().size(), 1u);
    advance(0.2);
    relay->tick();
    ASSERT_TRUE(wait_pushers(2));
    EXPECT_EQ(*files::read(home / "targets.json"), before);
}

// Keeps each save as its kind and its rows dumped to text, in call order.
class RecordingStore final : public SealedStore {
public:
    void relay_save(const std::string& kind, const nlohmann::ordered_json& rows) override {
        saved.emplace_back(kind, rows.dump());
    }
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(RelayTest, PhoneLockTakesTheSavesAndGivesTheTargetsBack) {
    auto relay = make();
    auto store = std::make_shared<RecordingStore>();
    // With a sealed store in use, saves go to the store and neither file is written. The kinds
    // come in call order, manual first.
    relay->use_sealed(store);
    relay->add_manual("own", "rtmp://x/app", "k");
    relay->set_platform_targets({{"youtube", {YT, "k1"}}});
    EXPECT_FALSE(fs::exists(home / "manual_targets.json"));
    EXPECT_FALSE(fs::exists(home / "targets.json"));
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved[0].first, "manual");
    EXPECT_EQ(store->saved[1].first, "targets");

    // Forgetting empties the list. load_sealed takes the manual rows first and the platform rows
    // second.
    relay->forget_secrets();
    EXPECT_TRUE(relay->list_targets().empty());
    relay->load_sealed(json::parse(store->saved[0].second), json::parse(store->saved[1].second));
    auto targets = relay->list_targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].name, "own");
    EXPECT_EQ(targets[1], (Target{"youtube", YT, "k1"}));
}

TEST_F(RelayTest, RatesPerTargetFromTheReceiverCounters) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "k1"}}});
    relay->add_manual("Сайт", "rtmp://x/app", "k");
    EXPECT_FALSE(relay->rates().present);
    // The receiver's connection list. c1 is youtube, counted by outboundBytes. c2 is the
    // percent-encoded manual name, counted by bytesSent at half the bytes. c3 names no target and
    // c4 is the publisher, so neither gets a rate.
    auto conns = [&](double out) {
        return json::array({{{"id", "c1"}, {"state", "read"}, {"path", "live"}, {"query", "lumar=youtube"}, {"outboundBytes", out}},
                            {{"id", "c2"}, {"state", "read"}, {"path", "live"}, {"query", "lumar=%D0%A1%D0%B0%D0%B9%D1%82"}, {"bytesSent", out / 2}},
                            {{"id", "c3"}, {"state", "read"}, {"path", "live"}, {"query", "lumar=stranger"}, {"outboundBytes", out}},
                            {{"id", "c4"}, {"state", "publish"}, {"path", "live"}, {"query", ""}, {"outboundBytes", 0}}});
    };
    // The third argument is the incoming byte counter. A first sample alone gives no incoming
    // rate.
    api->set_live(true, "t1", 0);
    api->set_conns(conns(0));
    relay->tick();
    ASSERT_TRUE(wait_pushers(2));
    Rates r = relay->rates();
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.in, std::nullopt);
    advance(2);
    api->set_live(true, "t1", 1'500'000);
    api->set_conns(conns(1'000'000));
    relay->tick();
    r = relay->rates();
    // Rates are megabits per second over the 2 s between samples. In: 1,500,000 × 8 / 2 / 1e6 = 6.
    // youtube: 1,000,000 bytes gives 4, and the manual output: 500,000 bytes gives 2.
    EXPECT_NEAR(r.in.value_or(-1), 6.0, 1e-9);
    EXPECT_NEAR(r.out["youtube"].value_or(-1), 4.0, 1e-9);
    EXPECT_NEAR(r.out["Сайт"].value_or(-1), 2.0, 1e-9);
    EXPECT_FALSE(r.out.count("stranger"));
    // A new publication starts the measurement over.
    advance(2);
    // A new publication restarts the measurement, so a higher counter still gives no rate.
    api->set_live(true, "t2", 1'600'000);
    relay->tick();
    EXPECT_EQ(relay->rates().in, std::nullopt);
    api->set_live(false);
    relay->tick();
    EXPECT_FALSE(relay->rates().present);
}

TEST_F(RelayTest, CallbackFailuresAreLoggedOnceAMinuteAndThePassGoesOn) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {YT, "k1"}}});
    // The handler throws on every change of state. The passes at 0, 10, 20 and 30 s alternate live
    // and idle, and youtube still starts twice.
    relay->set_on_change([](bool) { throw std::runtime_error("обработчик сломан"); });
    lumar::testing::LogCapture logs;
    for (int i = 0; i < 4; ++i) {
        api->set_live(i % 2 == 0);
        relay->tick();
        advance(10);
    }
    EXPECT_EQ(relay->pusher_starts("youtube"), 2);
    auto count = [&] {
        int n = 0;
        for (const auto& line : logs.lines()) n += line.find("сторож раздачи: сбой, работаем дальше: ") != std::string::npos;
        return n;
    };
    // The four failures fall within one minute and are logged once.
    EXPECT_EQ(count(), 1);
    // The next failure comes at 70 s, more than a minute after the first line, and is logged
    // again.
    advance(30);
    api->set_live(true);
    relay->tick();
    EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace lumar::relay::test
