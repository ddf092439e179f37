// The relay end to end with real programs: ffmpeg publishes a test stream into the
// receiver stand-in, the relay's ffmpeg pushers carry it to "platforms" that are nginx
// with its RTMP module, and ffprobe checks what arrived. Loopback ports only; every
// process is stopped by its id.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "agent/base/files.hpp"
#include "agent/os/process.hpp"
#include "agent/relay/relay_manager.hpp"
#include "tests/e2e/child.hpp"
#include "tests/e2e/rtmp_platform.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::relay {
namespace {

namespace fs = std::filesystem;
using lumar::testing::Child;
using lumar::testing::free_port;
using lumar::testing::port_open;
using lumar::testing::read_text;
using lumar::testing::size_of;
using lumar::testing::wait_for;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string RECEIVER = lumar::testing::built_program("lumar-receiver").string();

// Runs the command with a time limit and returns its standard output even when it fails; a
// non-zero exit is only a non-fatal failure naming the program and its last argument, so callers
// go on parsing whatever was printed.
std::string run_out(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 60s) {
    auto r = os::run({.argv = argv}, limit);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << " " << argv.back();
    return r.out;
}

// Codec names of a recording's streams, in order ("h264", "aac", "opus").
std::vector<std::string> codecs(const fs::path& file) {
    // Parsing with exceptions off turns unreadable ffprobe output into a discarded value, so the
    // result is an empty list instead of a throw.
    auto doc = json::parse(run_out({"ffprobe", "-v", "error", "-show_streams", "-of", "json", file.string()}), nullptr, false);
    std::vector<std::string> out;
    if (doc.is_object()) {
        // A stream without a codec_name gives an empty string, so each position still matches its
        // stream's index.
        for (const auto& s : doc["streams"]) out.push_back(s.value("codec_name", ""));
    }
    return out;
}

// Video packet hashes, in order.
std::vector<std::string> video_hashes(const fs::path& file) {
    // Stream copy makes framemd5 hash the packets as stored rather than decoded frames; only the
    // video stream is mapped, so audio never enters the comparison.
    std::istringstream in(run_out({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f",
                                   "framemd5", "-"}));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // Lines starting with '#' are header comments; the hash is the last comma-separated field.
        // If a line had no comma, rfind gives npos, npos + 1 wraps to 0, and the whole line is
        // kept.
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

// True when `part` is one unbroken run inside `whole`: the copy is unchanged.
bool unbroken_run(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    // An empty recording must never count as matching, although an empty range is trivially
    // contained in anything.
    if (part.empty()) return false;
    // Slides a window over whole. For a part of 3 and a whole of 5, i runs over 0, 1 and 2. When
    // part is longer than whole the loop never runs and the result is false.
    for (std::size_t i = 0; i + part.size() <= whole.size(); ++i) {
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(i))) return true;
    }
    return false;
}

std::string cmdline(int pid) {
    // /proc cmdline separates arguments with NUL bytes; replacing them with spaces lets callers
    // match the program name with starts_with or search for an argument with find.
    std::string s = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

class RelayE2E : public ::testing::Test {
protected:
    // Runs after the test body, including when an ASSERT returned early, so the relay's children
    // are stopped in every case.
    ~RelayE2E() override {
        if (relay) relay->stop();
    }

    // A platform that records every stream published to "app" as rec/KEY.flv.
    std::unique_ptr<lumar::testing::RtmpPlatform> start_platform(const std::string& name, uint16_t port) {
        auto platform = std::make_unique<lumar::testing::RtmpPlatform>(tmp / name, port);
        // Only an EXPECT, so the platform is still returned and the test goes on; nginx's error
        // log is printed to explain the failure.
        EXPECT_TRUE(platform->listening()) << platform->error_log();
        return platform;
    }

    fs::path recording(const std::string& platform, const std::string& key) const {
        // Same layout the platform writes to: tmp/NAME/rec/KEY.flv.
        return tmp / platform / "rec" / (key + ".flv");
    }

    // A test stream: H.264 with a key frame every second, and AAC.
    fs::path make_source(int seconds_long, const std::string& size = "320x240", const std::string& rate = "") {
        fs::path file = tmp / ("source-" + std::to_string(seconds_long) + ".flv");
        // Both inputs are generated by lavfi and cut by -t. A GOP of 25 at 25 fps is what gives a
        // key frame every second.
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds_long),
                                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};
        // A rate such as "6M" pins the average, minimum and maximum bitrate and the buffer to one
        // value and asks x264 for CBR signalling, so the bitrate stays near constant.
        if (!rate.empty()) {
            for (const std::string& a : std::vector<std::string>{"-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate, "-x264-params",
                                  std::string("nal-hrd=cbr")}) {
                argv.push_back(a);
            }
        }
        for (const std::string& a : std::vector<std::string>{"-c:a", "aac", "-f", "flv", "-y", file.string()}) argv.push_back(a);
        // The longer limit leaves room for encoding long or large sources; a failed encode is only
        // reported, and the path is returned anyway.
        run_out(argv, 120s);
        return file;
    }

    std::unique_ptr<Child> publish(const fs::path& source, bool loop = false) {
        // -re sends at the source's own speed, so publishing a 12 s source takes about 12 s; the
        // first test relies on this when it waits up to 30 s for the publisher to end.
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re"};
        if (loop) {
            // Loops the source without end, so such a publisher never stops by itself and must be
            // stopped.
            argv.push_back("-stream_loop");
            argv.push_back("-1");
        }
        // Packets are copied unchanged to the receiver's "live" path on the fixture's RTMP port;
        // this is what lets target hashes match the source's.
        for (const std::string& a : std::vector<std::string>{"-i", source.string(), "-c", "copy", "-f", "flv",
                              "rtmp://127.0.0.1:" + std::to_string(rtmp) + "/live"}) {
            argv.push_back(a);
        }
        return std::make_unique<Child>(argv, tmp / "publisher.log");
    }

    std::shared_ptr<RelayManager> make_relay(std::optional<Ingest> ingest = std::nullopt) {
        // The built receiver is passed as the mediamtx program. The home directory under tmp is
        // where targets.json and the sermon recordings are later looked for.
        RelayOptions o{.home = tmp / "home" / "relay", .mediamtx = RECEIVER, .ffmpeg = "ffmpeg",
                       .rtmp_port = rtmp, .api_port = api};
        o.ingest = std::move(ingest);
        // Replaces any earlier relay; TargetsSurviveARestartOfTheAgent stops the first one before
        // making a second.
        relay = std::make_shared<RelayManager>(std::move(o));
        return relay;
    }

    void start_relay() {
        relay->start([this](bool live) {
            // Guarded by m because went() reads the same list while a test polls it.
            std::lock_guard g(m);
            changes.emplace_back(live, std::chrono::steady_clock::now());
        });
        // Counts the relay as up when it reports rates or the receiver's API port accepts
        // connections, whichever comes first.
        ASSERT_TRUE(wait_for([&] { return relay->rates().present || port_open(api); }, 5000ms));
    }

    std::optional<std::chrono::steady_clock::time_point> went(bool live) {
        std::lock_guard g(m);
        // Searches newest first, so the time returned is the latest change to that state; nullopt
        // means the relay never reported it.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->first == live) return it->second;
        }
        return std::nullopt;
    }

    // Every child of the process layer that is an ffmpeg.
    static std::vector<int> ffmpeg_children() {
        std::vector<int> out;
        for (const auto& c : os::live_children()) {
            // The relay is configured with the program "ffmpeg", so its pushers and recorders have
            // a command line that begins with that word.
            if (c.running() && cmdline(c.pid()).starts_with("ffmpeg")) out.push_back(c.pid());
        }
        return out;
    }

    lumar::testing::TempDir tmp;
    // Ports are chosen when the fixture is built and shared by the relay, the publisher URL and
    // the API checks.
    uint16_t rtmp = free_port();
    uint16_t api = free_port();
    std::shared_ptr<RelayManager> relay;
    std::mutex m;
    // Each (live, time) change in the order it was reported.
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> changes;
};

TEST_F(RelayE2E, AStreamReachesEveryTargetUnchanged) {
    uint16_t port1 = free_port(), port2 = free_port();
    auto nginx1 = start_platform("one", port1);
    auto nginx2 = start_platform("two", port2);
    fs::path source = make_source(12);
    std::string one = "rtmp://127.0.0.1:" + std::to_string(port1) + "/app";
    // The trailing slash is deliberate: the recording is still expected at rec/rt-key.flv, so the
    // relay must join the URL and the key without doubling the slash.
    std::string two = "rtmp://127.0.0.1:" + std::to_string(port2) + "/app/";
    make_relay();
    relay->set_platform_targets({{"youtube", {one, "yt-key"}}, {"rutube", {two, "rt-key"}}});
    // A manual target on the same platform and app as youtube, with a non-ASCII name; it must
    // record separately under its own key.
    relay->add_manual("Сайт церкви", one, "site-key");
    // Created before the relay starts, so all of its logging is captured for the final check that
    // no stream key is ever logged.
    lumar::testing::LogCapture logs;
    start_relay();

    auto publisher = publish(source);
    // The publisher ends by itself after about 12 s; has_value means it exited within 30 s.
    ASSERT_TRUE(publisher->wait(30s).has_value());
    auto ended = std::chrono::steady_clock::now();
    // Live turns false within two watch passes, and no ffmpeg is left behind.
    ASSERT_TRUE(wait_for([&] { return went(false).has_value(); }, 6000ms));
    // With a 2 s watch pass, as the measuring test's comment gives, the bound is 2 × 2 × 1000 +
    // 1000 = 5000 ms from the publisher's end.
    EXPECT_LE(*went(false) - ended, std::chrono::milliseconds(static_cast<int>(2 * WATCH_EVERY * 1000) + 1000));
    EXPECT_TRUE(wait_for([&] { return ffmpeg_children().empty(); }, 2000ms));

    auto source_hashes = video_hashes(source);
    for (auto [platform, key] : {std::pair{"one", "yt-key"}, {"two", "rt-key"}, {"one", "site-key"}}) {
        fs::path rec = recording(platform, key);
        ASSERT_TRUE(fs::exists(rec)) << key;
        EXPECT_EQ(codecs(rec), (std::vector<std::string>{"h264", "aac"})) << key;
        auto hashes = video_hashes(rec);
        EXPECT_GE(hashes.size(), 150u) << key;  // at least 6 of the 12 seconds
        // A recording may miss the start, but the packets it has must be a gap-free, unaltered
        // stretch of the source.
        EXPECT_TRUE(unbroken_run(hashes, source_hashes)) << key;
    }
    // Keys are secrets; none may appear in the captured log.
    for (const char* key : {"yt-key", "rt-key", "site-key"}) EXPECT_FALSE(logs.contains(key));
}

TEST_F(RelayE2E, AKeySwapArrivesAndARefusingTargetDoesNotStopTheOther) {
    uint16_t port = free_port();
    auto nginx = start_platform("one", port);
    fs::path source = make_source(4);
    std::string base = "rtmp://127.0.0.1:" + std::to_string(port);
    make_relay();
    // vk points at /closed on the same nginx, which is expected to refuse the publish, so its
    // pusher keeps failing while youtube's stays up.
    relay->set_platform_targets({{"youtube", {base + "/app", "first"}}, {"vk", {base + "/closed", "refused"}}});
    start_relay();
    auto publisher = publish(source, true);

    ASSERT_TRUE(wait_for([&] { return fs::exists(recording("one", "first")); }, 10000ms));
    // Three starts within the three-minute window shows vk is being restarted rather than given up
    // on.
    ASSERT_TRUE(wait_for([&] { return relay->pusher_health()["vk"].starts_3min >= 3; }, 20000ms));
    auto health = relay->pusher_health();
    // A missing uptime counts as 0 and passes; vk is never up for a minute.
    EXPECT_LT(health["vk"].uptime.value_or(0), 60);
    EXPECT_TRUE(health["youtube"].alive);
    // One start shows vk's failures never restarted the healthy youtube pusher.
    EXPECT_EQ(health["youtube"].starts, 1);

    // The new key reaches the platform within two watch passes.
    auto swapped = std::chrono::steady_clock::now();
    // The new list replaces the old one entirely, which also drops vk.
    relay->set_platform_targets({{"youtube", {base + "/app", "second"}}});
    // More than 10000 bytes in the new key's file is taken as proof that media arrived under the
    // new key; the deadline is two passes plus 3 s of slack.
    ASSERT_TRUE(wait_for([&] { return size_of(recording("one", "second")) > 10000; },
                         std::chrono::milliseconds(static_cast<int>(2 * WATCH_EVERY * 1000) + 3000)));
    auto arrived = std::chrono::steady_clock::now() - swapped;
    std::cout << "key swap reached the platform in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(arrived).count() << " ms\n";
    // The key swap restarts the youtube pusher exactly once.
    EXPECT_EQ(relay->pusher_starts("youtube"), 2);
    EXPECT_TRUE(wait_for([&] { return relay->rates().out["youtube"].value_or(0) > 0; }, 5000ms));

    publisher->stop();
    ASSERT_TRUE(wait_for([&] { return went(false).has_value(); }, 6000ms));
    EXPECT_TRUE(wait_for([&] { return ffmpeg_children().empty(); }, 2000ms));
    EXPECT_EQ(codecs(recording("one", "second")), (std::vector<std::string>{"h264", "aac"}));
}

TEST_F(RelayE2E, TargetsSurviveARestartOfTheAgent) {
    uint16_t port = free_port();
    auto nginx = start_platform("one", port);
    std::string base = "rtmp://127.0.0.1:" + std::to_string(port) + "/app";
    make_relay();
    relay->set_platform_targets({{"youtube", {base, "kept"}}, {"rutube", {base, "old"}}});
    // Stopped before the file is edited, so the relay cannot write it again over the change.
    relay->stop();
    // The rutube row is older than the time-to-live.
    fs::path file = tmp / "home" / "relay" / "targets.json";
    auto doc = json::parse(*files::read(file));
    for (auto& row : doc["targets"]) {
        // Moves the row's stamp back by 37 × 3600 = 133200 seconds.
        if (row["name"] == "rutube") row["at"] = row["at"].get<double>() - 37 * 3600;
    }
    files::write_private(file, doc.dump());

    // The new relay loads the file at construction; it must drop the stale row and rewrite the
    // file with only youtube.
    make_relay();
    ASSERT_EQ(relay->list_targets().size(), 1u);
    auto rows = json::parse(*files::read(file))["targets"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "youtube");
    // Masking with perms::all compares only the permission bits; the file must be readable and
    // writable by the owner alone.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(tmp / "home" / "relay" / "targets.json.new"));

    fs::path source = make_source(4);
    start_relay();
    auto publisher = publish(source);
    EXPECT_TRUE(wait_for([&] { return fs::exists(recording("one", "kept")); }, 10000ms));
    EXPECT_FALSE(fs::exists(recording("one", "old")));
    // Lets the 4 s publisher finish; the wait result is not checked.
    publisher->wait(10s);
}

TEST_F(RelayE2E, PartAudioIsRecordedAsOpusSegments) {
    fs::path source = make_source(6);
    make_relay();
    // The part is set before start, so the first publication is already recorded under p1.
    relay->set_rec_part("p1");
    start_relay();
    fs::path part = tmp / "home" / "relay" / "sermon" / "p1";

    auto rows = [&] {
        auto doc = json::parse(read_text(part / "rec.json"), nullptr, false);
        // Parsing with exceptions off makes a missing or half-written rec.json count as zero rows.
        return doc.is_object() ? doc["segs"].size() : 0u;
    };
    // A segment counts once its file holds some sound.
    auto sounding = [&](std::size_t n) {
        auto segs = relay->rec_journal("p1").segs;
        // Both the on-disk journal and the relay's own journal must hold n rows, and the newest
        // segment must already hold more than 2000 bytes.
        return rows() >= n && segs.size() >= n && size_of(part / segs.back().file) > 2000;
    };
    // First stretch: the recorder is killed mid-segment and a new segment follows.
    auto publisher = publish(source, true);
    std::optional<int> recorder;
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& c : os::live_children()) {
                // The recorder is the child whose command line names libopus; if several match,
                // the last one seen is kept.
                if (cmdline(c.pid()).find("libopus") != std::string::npos) recorder = c.pid();
            }
            return recorder.has_value();
        },
        10000ms));
    ASSERT_TRUE(wait_for([&] { return sounding(1); }, 15000ms));
    // The extra second lets the first segment grow past the size check, so the kill lands in the
    // middle of a segment that already has sound.
    std::this_thread::sleep_for(1s);
    ::kill(*recorder, SIGKILL);
    // SIGKILL gives the recorder no chance to finish its file; a second sounding segment shows the
    // relay started a new one while the stream was still live.
    ASSERT_TRUE(wait_for([&] { return sounding(2); }, 30000ms));
    publisher->stop();
    ASSERT_TRUE(wait_for([&] { return went(false).has_value(); }, 6000ms));
    // The recorder must be idle after the stream ends, before the second stretch begins.
    ASSERT_TRUE(wait_for([&] { return !relay->rec_busy("p1"); }, 3000ms));

    // Second stretch after a gap.
    auto again = publish(source, true);
    // The new publication must open a third segment rather than reuse one.
    ASSERT_TRUE(wait_for([&] { return sounding(3); }, 15000ms));
    again->stop();
    ASSERT_TRUE(wait_for([&] { return !relay->rec_busy("p1"); }, 6000ms));

    Journal journal = relay->rec_journal("p1");
    // Exactly three segments: the first, the one after the kill and the one after the gap.
    ASSERT_EQ(journal.segs.size(), 3u);
    for (const auto& seg : journal.segs) {
        fs::path file = part / seg.file;
        auto doc = json::parse(run_out({"ffprobe", "-v", "error", "-show_streams", "-of", "json", file.string()}));
        ASSERT_EQ(doc["streams"].size(), 1u) << seg.file;
        EXPECT_EQ(doc["streams"][0]["codec_name"], "opus");
        EXPECT_EQ(doc["streams"][0]["channels"], 1);
        // Playable to the end, the killed one too.
        run_out({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
        // Every segment, the killed one included, must have a stop time later than its start.
        EXPECT_GT(*seg.stop, seg.start);
    }
}

TEST_F(RelayE2E, CloudReceiverWantsCredentialsAndComesBackWhenKilled) {
    // Passwords with spaces, quotes, a colon and an apostrophe check that the credentials reach
    // the receiver intact.
    Ingest in{.srt_port = free_port(), .rtmp_port = rtmp, .api_port = api, .srt_pass = "srt-pass-1234",
              .pub_user = "pub", .pub_pass = "pub pass\"1", .read_user = "reader", .read_pass = "read:pass",
              .api_user = "api", .api_pass = "api'pass", .rec_dir = (tmp / "rec").string()};
    make_relay(in);
    relay->start();
    ASSERT_TRUE(wait_for([&] { return port_open(api); }, 5000ms));
    httplib::Client c("127.0.0.1", api);
    // Without credentials the receiver's API must answer 401; with the API user's basic auth, 200.
    auto anonymous = c.Get("/v3/paths/get/live");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    c.set_basic_auth("api", "api'pass");
    auto allowed = c.Get("/v3/paths/get/live");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200);

    std::optional<int> receiver;
    // The receiver is found by the command-line prefix of the receiver program's path.
    for (const auto& ch : os::live_children()) {
        if (cmdline(ch.pid()).starts_with(RECEIVER)) receiver = ch.pid();
    }
    ASSERT_TRUE(receiver);
    ::kill(*receiver, SIGKILL);
    auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& ch : os::live_children()) {
                // Success needs a receiver with a new pid and the API port open again, within one
                // watch pass plus 3 s.
                if (ch.pid() != *receiver && cmdline(ch.pid()).starts_with(RECEIVER) && port_open(api)) return true;
            }
            return false;
        },
        std::chrono::milliseconds(static_cast<int>(WATCH_EVERY * 1000) + 3000)));
    std::cout << "receiver back after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()
              << " ms\n";
}

// No receiver or pusher outlives the agent, not even a kill -9 of it.
TEST_F(RelayE2E, NothingOutlivesAKilledAgent) {
    uint16_t port = free_port();
    auto nginx = start_platform("one", port);
    fs::path source = make_source(4);
    // The relay runs inside a separate program here, so the test can kill it with SIGKILL and
    // watch what it leaves behind.
    Child agent({RELAY_HOLDER, (tmp / "holder").string(), RECEIVER, std::to_string(rtmp), std::to_string(api),
                 "rtmp://127.0.0.1:" + std::to_string(port) + "/app", "orphan"},
                tmp / "holder.log");
    ASSERT_TRUE(wait_for([&] { return port_open(api); }, 5000ms));
    auto publisher = publish(source, true);
    // More than 10000 bytes recorded shows the pusher is up before children are counted.
    ASSERT_TRUE(wait_for([&] { return size_of(recording("one", "orphan")) > 10000; }, 15000ms));

    auto children_of = [](int parent) {
        std::vector<int> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename().string();
            // Only numeric /proc entries are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = read_text(e.path() / "stat");
            // The process name in stat is in parentheses and may itself hold spaces or ')', so
            // parsing starts after the last ')'; close + 2 skips ") " to reach the state and
            // parent pid.
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            // Zombies are left out because they have already exited.
            if (ppid == parent && state != "Z") out.push_back(std::stoi(name));
        }
        return out;
    };
    auto held = children_of(agent.pid());
    // Exactly two live children are expected before the kill.
    ASSERT_EQ(held.size(), 2u);  // the receiver and the pusher
    ::kill(agent.pid(), SIGKILL);
    agent.wait(2000ms);
    EXPECT_TRUE(wait_for(
        [&] {
            for (int pid : held) {
                std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
                // Each held process must be gone, which an empty read is taken to mean, or a
                // zombie; any other state means it outlived the agent.
                if (!stat.empty() && stat.find(") Z") == std::string::npos) return false;
            }
            return true;
        },
        3000ms));
}

// Figures for the relay's cost, run by scripts/measure-relay.sh: the share of one core
// each pusher takes at about 6 Mbit/s, and the time from the publisher's first packet
// (the receiver reports the path ready) to the first media at each target.
TEST_F(RelayE2E, DISABLED_MeasurePusherCostAndDelay) {
    uint16_t port = free_port();
    auto nginx = start_platform("one", port);
    // A 30 s 720p stream at a near-constant 6 Mbit/s, so each pusher carries about the rate named
    // in the comment.
    fs::path source = make_source(30, "1280x720", "6M");
    std::string base = "rtmp://127.0.0.1:" + std::to_string(port) + "/app";
    make_relay();
    start_relay();

    // Three publications, each with new keys, for the delay from the publisher's start
    // to the first media at every target (a watch pass every 2 s decides most of it).
    std::unique_ptr<Child> publisher;
    for (int round = 0; round < 3; ++round) {
        std::string r = std::to_string(round);
        // New keys each round give each round fresh recording files, so their size reflects only
        // this round's media.
        relay->set_platform_targets({{"youtube", {base, "yt" + r}}, {"rutube", {base, "rt" + r}}});
        relay->add_manual("Сайт", base, "site" + r);
        if (publisher) {
            publisher->stop();
            // Waits for every ffmpeg to go away before the next round, so old pushers cannot write
            // into the new files.
            ASSERT_TRUE(wait_for([&] { return ffmpeg_children().empty(); }, 8000ms));
        }
        // Delays the start by 0, 700 and 1400 ms, so each round begins at a different point of the
        // watch cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 * round));
        auto started = std::chrono::steady_clock::now();
        publisher = publish(source);
        std::map<std::string, double> delay;
        ASSERT_TRUE(wait_for(
            [&] {
                for (std::string key : {"yt" + r, "rt" + r, "site" + r}) {
                    // The first time each file passes 4096 bytes is taken as its first media; each
                    // key is timed once.
                    if (!delay.count(key) && size_of(recording("one", key)) > 4096) {
                        delay[key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    }
                }
                return delay.size() == 3;
            },
            15000ms));
        for (const auto& [key, seconds] : delay) {
            std::cout << "round " << round << ": first media at " << key << " " << seconds << " s after the publisher started\n";
        }
    }

    std::this_thread::sleep_for(3s);
    auto cpu_ticks = [](int pid) {
        std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/stat"));
        std::string field;
        std::vector<std::string> fields;
        while (in >> field) fields.push_back(field);
        // stat fields 14 and 15 (indices 13 and 14) are user and system CPU time in clock ticks; a
        // short read yields 0.
        return fields.size() > 14 ? std::stol(fields[13]) + std::stol(fields[14]) : 0L;
    };
    std::vector<int> pushers;
    for (const auto& c : os::live_children()) {
        // Pushers are picked out by the "lumar=" argument in their command line.
        if (cmdline(c.pid()).find("lumar=") != std::string::npos) pushers.push_back(c.pid());
    }
    ASSERT_GE(pushers.size(), 3u);
    std::map<int, long> before;
    for (int pid : pushers) before[pid] = cpu_ticks(pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Rates rates = relay->rates();
    std::cout << "stream in: " << rates.in.value_or(0) << " Mbit/s\n";
    for (const auto& [name, rate] : rates.out) std::cout << "out " << name << ": " << rate.value_or(0) << " Mbit/s\n";
    for (int pid : pushers) {
        // Ticks over ticks per second over the span: for example, 500 ticks at 100 ticks/s over 10
        // s is 0.5, printed as 50 % of one core.
        double share = (cpu_ticks(pid) - before[pid]) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / span;
        std::cout << "pusher " << pid << ": " << share * 100 << " % of one core\n";
    }
    publisher->stop();
}

}  // namespace
}  // namespace lumar::relay
