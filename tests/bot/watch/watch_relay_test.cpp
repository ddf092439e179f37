// The relay's troubles reach the owner once per trouble: a platform that keeps dropping
// the stream, a relay whose own watch stopped, a stream with nowhere to go today, a stop
// cleared by a new stream; healing is told only about what was told.
#include "agent/bot/watch/watch_relay.hpp"

#include <gtest/gtest.h>

#include "agent/bot/watch/watch_texts.hpp"
#include "tests/bot/watch_world.hpp"

namespace lumar::bot {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::WatchWorld;

// An alive pusher with the given starts in the last three minutes and the given uptime in seconds;
// one start by default means it has not been restarting.
relay::PusherHealth runs(double uptime, int starts_3min = 1) {
    return {.starts = starts_3min, .starts_3min = starts_3min, .uptime = uptime, .alive = true};
}
// Three starts in three minutes with five seconds of uptime: the pattern these tests use for a
// platform that keeps dropping the stream.
relay::PusherHealth refuses() { return {.starts = 3, .starts_3min = 3, .uptime = 5.0, .alive = true}; }

relay::Target platform(const std::string& name) {
    return {.name = name, .url = "rtmp://127.0.0.1:1/app", .key = name + "-key"};
}

// Runs one pusher_pass to its end on the world's loop and returns the texts it told the owner.
std::vector<std::string> pass(WatchWorld& w) {
    std::vector<std::string> said;
    w.run([&]() -> awaitable<void> { said = co_await pusher_pass(*w.watch); });
    return said;
}

// timegm reads the fields as UTC, so the result does not depend on the machine's time zone;
// minutes and seconds stay zero.
double epoch(int y, int mo, int d, int h) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    return static_cast<double>(timegm(&t));
}

// Whole seconds only; any fraction is dropped.
WallTime at(double seconds) { return WallTime(std::chrono::seconds(static_cast<long long>(seconds))); }

TEST(PusherWatch, ARefusingPlatformIsToldOnceAndItsReturnOnce) {
    WatchWorld w;
    w.bind({"vk"});
    w.relay->set_targets({platform("youtube"), platform("vk")});
    w.relay->set_live(true);
    w.relay->set_health({{"youtube", runs(100)}, {"vk", refuses()}});

    // Only vk refuses, so the alarm names it and adds that the other platforms go on.
    auto said = pass(w);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], std::string("🔴 VK не принимает поток: соединение рвётся и поднимается заново.\n") + VK_KEY_HINT +
                           "\nОстальные площадки идут как шли.");
    EXPECT_EQ(w.sent().back().chat, WatchWorld::OWNER);
    // Still refusing: nothing more.
    EXPECT_TRUE(pass(w).empty());
    w.advance(5min);
    EXPECT_TRUE(pass(w).empty());

    // Three starts with 61 seconds of uptime counts as accepting again, so the return is told
    // once.
    w.relay->set_health({{"youtube", runs(200)}, {"vk", runs(61, 3)}});
    EXPECT_EQ(pass(w), std::vector<std::string>{"🟢 VK снова принимает поток."});

    // Refusing again ten minutes later: told only twenty minutes after the first time.
    w.relay->set_health({{"youtube", runs(300)}, {"vk", refuses()}});
    // Worked times: first alarm at 0, silence at 5 and at 15 minutes; at 21 minutes, past the
    // twenty, the new refusal is told.
    w.advance(10min);
    EXPECT_TRUE(pass(w).empty());
    w.advance(6min);
    EXPECT_EQ(pass(w).size(), 1u);
}

TEST(PusherWatch, EveryTargetRefusingIsOneMessageAndAStopHealsSilently) {
    WatchWorld w;
    w.relay->set_targets({platform("youtube"), platform("vk"), {.name = "Сайт", .url = "rtmp://h/app", .key = "k", .kind = "manual"}});
    w.relay->set_live(true);
    w.relay->set_health({{"youtube", refuses()}, {"vk", refuses()}, {"Сайт", refuses()}});
    auto said = pass(w);
    ASSERT_EQ(said.size(), 1u);
    // All three refusing give one message naming every target, the manual one by its own label,
    // instead of one alarm per target.
    EXPECT_EQ(said[0], std::string("🔴 Поток не уходит ни на одну площадку (YouTube, VK, Своя цель «Сайт»): соединения рвутся "
                                   "и поднимаются заново.\n") +
                           NET_HINT + " Как только площадки примут поток — напишу.");

    std::size_t before = w.sent().size();
    // The stream's end clears the trouble without a word, and the next live pass with healthy
    // pushers and the manual output gone says nothing either.
    w.relay->set_live(false);
    EXPECT_TRUE(pass(w).empty());
    w.relay->set_live(true);
    w.relay->set_health({{"youtube", runs(100)}, {"vk", runs(100)}});
    EXPECT_TRUE(pass(w).empty()) << "no word about a trouble healed by the stream's end";
    EXPECT_EQ(w.sent().size(), before);
}

TEST(PusherWatch, AHeldTargetIsNoTrouble) {
    WatchWorld w;
    w.relay->set_targets({platform("youtube"), platform("vk")});
    w.relay->set_live(true);
    // A held target's refusing health is ignored.
    w.relay->set_held({"vk"});
    w.relay->set_health({{"youtube", runs(100)}, {"vk", refuses()}});
    EXPECT_TRUE(pass(w).empty());
}

TEST(PusherWatch, AStoppedRelayIsToldAfterHalfAMinuteAndItsReturnOnce) {
    WatchWorld w;
    testing::TrayRecord tray_record;
    w.ctx.tray = &tray_record;
    const auto& tray = tray_record.notices;
    w.relay->set_alive(false);
    w.relay->set_live(true);
    // Timeline: a dead relay at 0 and 29 seconds is silent and not yet flagged; at 31 seconds it
    // is told once, flagged and put in the tray; passes a minute and half an hour later add
    // nothing.
    EXPECT_TRUE(pass(w).empty());
    w.advance(29s);
    EXPECT_TRUE(pass(w).empty());
    EXPECT_FALSE(w.watch->relay_stuck_now);
    w.advance(2s);
    std::size_t before = w.sent().size();
    pass(w);
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, fmt::format(fmt::runtime(RELAY_STUCK_TEXT), RELAY_RESTART_HOW));
    EXPECT_TRUE(w.watch->relay_stuck_now);
    EXPECT_EQ(tray.size(), 1u);
    w.advance(1min);
    pass(w);
    w.advance(30min);
    pass(w);
    EXPECT_EQ(w.sent().size(), before + 1) << "one message per trouble";

    // Alive again: the return is told because the stop was told, and the flag clears.
    w.relay->set_alive(true);
    pass(w);
    EXPECT_EQ(w.sent().back().text, RELAY_BACK_TEXT);
    EXPECT_FALSE(w.watch->relay_stuck_now);
}

TEST(PusherWatch, OnTheServiceServerTheWordsAreTheServicesAndAStoppedRelayEndsTheAgent) {
    WatchWorld w(true, true, true);
    std::vector<int> exits;
    // exit_agent is replaced so the test records the exit code instead of ending the process.
    w.watch->exit_agent = [&exits](int code) { exits.push_back(code); };
    w.relay->set_targets({platform("youtube"), platform("vk")});
    w.relay->set_live(true);
    w.relay->set_health({{"youtube", refuses()}, {"vk", refuses()}});
    auto said = pass(w);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(NET_HINT_CLOUD), std::string::npos) << said[0];

    // In the cloud world a stuck relay gets its own text after 31 seconds and the agent exits with
    // code 1.
    w.relay->set_alive(false);
    EXPECT_TRUE(pass(w).empty());
    EXPECT_TRUE(exits.empty()) << "half a minute first";
    w.advance(31s);
    std::size_t before = w.sent().size();
    pass(w);
    auto told = w.sent_since(before);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, RELAY_STUCK_TEXT_CLOUD);
    EXPECT_EQ(exits, std::vector<int>{1}) << "the service restarts the agent";
}

// A slow Telegram that carried the alarm out but answered after the limit: the alarm
// counts as told and is not repeated.
TEST(PusherWatch, ATimedOutAlarmCountsAsTold) {
    WatchWorld w;
    // The limit is far shorter than the 700 ms stall, so the first send times out though the
    // message still goes out.
    w.watch->say_limit = 150ms;
    w.relay->set_targets({platform("youtube"), platform("vk")});
    w.relay->set_live(true);
    w.relay->set_health({{"youtube", runs(100)}, {"vk", refuses()}});

    w.telegram.stall_sends(1, 700ms);
    std::size_t before = w.sent().size();
    auto said = pass(w);
    EXPECT_EQ(said.size(), 1u) << "a time-out counts as said";
    // Three more passes 15 seconds apart find the same trouble and must not send it again.
    for (int i = 0; i < 3; ++i) {
        w.advance(15s);
        pass(w);
    }
    EXPECT_EQ(w.sent().size(), before + 1) << "the same trouble once, though Telegram answered late";
}

// An output removed while its pusher still shows in the relay's health for a few
// minutes is neither a trouble of its own nor one of "the others" that go on.
TEST(PusherWatch, ARemovedOutputIsNeitherTroubleNorAnotherThatGoesOn) {
    WatchWorld w;
    w.relay->set_targets({platform("vk")});
    w.relay->set_live(true);
    // "Сайт" and "Старый" show only in health, not among the targets, so neither is reported nor
    // counted as another that goes on; the alarm ends with VK_GONE_HINT alone.
    w.relay->set_health({{"vk", refuses()}, {"Сайт", runs(50)}, {"Старый", refuses()}});
    auto said = pass(w);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], std::string("🔴 VK не принимает поток: соединение рвётся и поднимается заново.\n") + VK_GONE_HINT);
}

// The receiver OBS sends to dies: the owner hears it once, it is started again at once,
// and a receiver that will not come back is tried every pass without a word more.
TEST(PusherWatch, ADeadReceiverIsToldOnceAndStartedAgain) {
    WatchWorld w;
    // Each pass that finds the receiver down starts it again: passes at 0, 15 seconds and 30
    // minutes make three restarts, yet only the first says anything.
    w.relay->kill_receiver(true);
    auto said = pass(w);
    EXPECT_EQ(said, std::vector<std::string>{RECEIVER_DOWN_TEXT});
    EXPECT_EQ(w.relay->receiver_restarts(), 1);
    w.advance(15s);
    EXPECT_TRUE(pass(w).empty());
    w.advance(30min);
    EXPECT_TRUE(pass(w).empty()) << "one word per trouble";
    EXPECT_EQ(w.relay->receiver_restarts(), 3);

    // The two passes here let the down state clear, so the next death counts as a new trouble and
    // is told.
    w.relay->kill_receiver(false);
    pass(w);
    EXPECT_FALSE(w.relay->receiver_down());
    pass(w);
    w.relay->kill_receiver(false);
    EXPECT_EQ(pass(w), std::vector<std::string>{RECEIVER_DOWN_TEXT}) << "a new death is a new trouble";
}

TEST(NoStreamReason, SaysWhyAStreamGoesNowhereToday) {
    WatchWorld w;
    // A fixed wall time; reason() always asks about this same moment.
    const double wednesday = epoch(2026, 12, 16, 10);
    w.clock.set_wall(at(wednesday));
    auto reason = [&w, wednesday] { return no_stream_reason(*w.env, at(wednesday)); };

    // No bound platform and no target: nothing could take the stream.
    EXPECT_EQ(reason(), NO_PLATFORMS);
    w.relay->set_targets({{.name = "Сайт", .url = "rtmp://h/app", .key = "k", .kind = "manual"}});
    EXPECT_EQ(reason(), "") << "a manual output takes the stream";

    w.bind({"vk"});
    w.relay->set_targets({});
    // A bound platform with an empty target list: no broadcast was made for today.
    EXPECT_EQ(reason(), std::string(NO_BROADCAST) + "\n" + GO_LINE);

    w.relay->set_targets({platform("vk")});
    const double saturday = epoch(2026, 12, 12, 11);
    // last_stream holds when it was made, its time and its platforms; one from days before makes
    // the message name that last day.
    w.set_meta("last_stream", {{"made", saturday - 86400}, {"when", saturday}, {"targets", {"vk"}}});
    EXPECT_EQ(reason(), std::string("⚠️ Поток из OBS пошёл, а эфира на сегодня я не заводил — последний был 12.12.\n") + LAST_WAS_GO);

    // Today's stream listed YouTube and vk but the relay holds only vk, so YouTube's key is
    // reported lost.
    w.set_meta("last_stream", {{"made", wednesday - 3600}, {"when", wednesday}, {"targets", {"vk", "youtube"}}});
    EXPECT_EQ(reason(), std::string("⚠️ Поток из OBS пошёл, но раздача потеряла ключи сегодняшнего эфира (YouTube) — туда "
                                    "поток не уходит.\n") +
                            GO_LINE);
    // Today's stream and the relay agree, so there is no reason to give.
    w.set_meta("last_stream", {{"made", wednesday - 3600}, {"when", wednesday}, {"targets", {"vk"}}});
    EXPECT_EQ(reason(), "");
}

TEST(StreamArrival, TheNoBroadcastWarningIsToldOnceInSixHours) {
    WatchWorld w;
    // wire_relay makes relay changes reach the watch; they are posted to the loop, so settle()
    // gives them time to run before the checks.
    wire_relay(*w.watch);
    w.bind({"vk"});
    std::size_t before = w.sent().size();
    w.relay->change(true);
    w.settle();
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, std::string(NO_BROADCAST) + "\n" + GO_LINE);
    // The warning leaves a number under relay_seen in meta; a stop and a new stream within six
    // hours send nothing more.
    EXPECT_TRUE(w.meta("relay_seen").is_number());

    w.relay->change(false);
    w.relay->change(true);
    w.settle();
    EXPECT_EQ(w.sent().size(), before + 1);
    w.advance(6h);
    w.relay->change(true);
    w.settle();
    EXPECT_EQ(w.sent().size(), before + 2);
}

TEST(StreamArrival, AStopClearedByANewStreamIsToldForTargetsThatGoAgain) {
    WatchWorld w;
    wire_relay(*w.watch);
    testing::OwnerLineRecord line;
    w.ctx.owner_line = &line;
    const auto& told = line.told;
    // rutube has neither address nor key.
    w.relay->set_targets({platform("youtube"), platform("vk"), {.name = "rutube", .url = "", .key = ""}});
    // Of the three unheld, only YouTube and VK have addresses, so the single owner line names
    // those two, in target order.
    w.relay->unhold({"vk", "rutube", "youtube"});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("▶️ YouTube, VK: поток снова идёт.")) << told[0];
}

TEST(LoopTrouble, IsLoggedWhenItStartsAndThenEveryTwentyMinutes) {
    testing::LogCapture log;
    // The failure's text fills the placeholder of this format.
    LoopTrouble trouble("сторож споткнулся: {}");
    MonoTime t0{std::chrono::hours(5)};
    auto count = [&log] { return log.lines().size(); };
    trouble.failed(t0, "timeout");
    EXPECT_EQ(count(), 1u);
    // Failures at 15 seconds, 5 minutes and 19 minutes repeat the same trouble inside twenty
    // minutes and are not logged.
    for (std::chrono::seconds at : {15s, 300s, 1140s}) trouble.failed(t0 + at, "timeout");
    EXPECT_EQ(count(), 1u);
    trouble.failed(t0 + 20min, "timeout");
    EXPECT_EQ(count(), 2u);
    // passed() ends the trouble, so the next failure, five minutes later, is logged at once with
    // its own text.
    trouble.passed();
    trouble.failed(t0 + 25min, "connect");
    EXPECT_EQ(count(), 3u) << "a new trouble is logged when it starts";
    EXPECT_TRUE(log.contains("сторож споткнулся: connect"));
}

}  // namespace
}  // namespace lumar::bot
