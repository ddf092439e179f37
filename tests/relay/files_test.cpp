// Pure pieces of the relay: target addresses, stored rows, the journal reader, the
// receiver's configuration text and the rate meter.
#include "agent/relay/targets.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/base/files.hpp"
#include "agent/relay/journal.hpp"
#include "agent/relay/rates.hpp"
#include "agent/relay/receiver.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Targets, FullAddressAndPushable) {
    struct Case {
        Target target;
        std::string full;
        bool pushable;
    } cases[] = {
        {{"youtube", "rtmp://a.example/live2///", "k1"}, "rtmp://a.example/live2/k1", true},
        {{"rutube", "rtmps://b.example:443/app", "k2"}, "rtmps://b.example:443/app/k2", true},
        {{"vk", "", ""}, "/", false},
        {{"vk", "rtmp://c.example/app", ""}, "rtmp://c.example/app/", false},
        {{"vk", "rtmp://c.example/app", "k", false}, "rtmp://c.example/app/k", false},
        // Anything but an RTMP server would let ffmpeg write where it should not.
        {{"site", "file:///tmp/out", "x.flv", true, "manual"}, "file:///tmp/out/x.flv", false},
        {{"site", "http://d.example/app", "k", true, "manual"}, "http://d.example/app/k", false},
        {{"site", "/tmp/rtmp://x", "k", true, "manual"}, "/tmp/rtmp://x/k", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(full_address(c.target), c.full) << c.target.url;
        EXPECT_EQ(pushable(c.target), c.pushable) << c.target.url;
    }
}

// Ages are in hours against a fixed now. youtube (35.9 h) and soon (9 min ahead) are restored in
// input order; rutube (36.1 h) and vk (11 min ahead) are stale. taken, refused by the predicate,
// and noat and boolat, with no numeric at, appear in neither list.
TEST(Targets, PlatformRowsAreRestoredByAge) {
    double now = 1'800'000'000;
    auto row = [&](const std::string& name, double age_hours) {
        return json{{"name", name}, {"url", "rtmp://x/app"}, {"key", "k-" + name}, {"enabled", true},
                    {"kind", "platform"}, {"at", now - age_hours * 3600}};
    };
    json rows = json::array({row("youtube", 35.9), row("rutube", 36.1), row("vk", -11.0 / 60), row("taken", 1),
                             json{{"name", "noat"}, {"url", "rtmp://x"}, {"key", "k"}},
                             json{{"name", "boolat"}, {"at", true}}, row("soon", -9.0 / 60)});
    Restore r = accept_platform_rows(rows, now, [](const std::string& n) { return n == "taken"; });
    ASSERT_EQ(r.restored.size(), 2u);
    EXPECT_EQ(r.restored[0].target.name, "youtube");
    EXPECT_EQ(r.restored[0].target.key, "k-youtube");
    // The restored age is in seconds: 35.9 h is 129240 s.
    EXPECT_NEAR(r.restored[0].age, 35.9 * 3600, 1e-3);
    EXPECT_EQ(r.restored[1].target.name, "soon");
    EXPECT_EQ(r.stale, (std::vector<std::string>{"rutube", "vk"}));
}

// Rows are appended to out as they are read, and the first bad one (a numeric name) throws, so
// earlier rows stay and later ones are never read.
TEST(Targets, ManualRowsBeforeABadRowAreKept) {
    json rows = json::array({{{"name", "Сайт"}, {"url", "rtmp://s/app"}, {"key", "k"}, {"enabled", false}},
                             {{"name", 5}, {"url", "rtmp://s/app"}}, {{"name", "late"}, {"url", "rtmp://l"}}});
    std::vector<Target> out;
    EXPECT_THROW(parse_manual_rows(rows, out), Error);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Target{"Сайт", "rtmp://s/app", "k", false, "manual"}));
}

// Traced: the first row stays; the open 200.ogg row takes its stop from the file's write time,
// 250; missing.ogg, "../x.ogg", "a\\b.ogg" and the string start are dropped; the last row's stop
// before its start is raised to 120. plat_start keeps only numeric values.
TEST(Journal, ReaderCleansRows) {
    lumar::testing::TempDir tmp;
    for (const char* f : {"100.ogg", "200.ogg"}) std::ofstream(tmp / f) << "OggS";
    auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(std::chrono::seconds(250)));
    fs::last_write_time(tmp / "200.ogg", when);
    json doc = {{"segs", json::array({json::array({100.5, 150.0, "100.ogg"}), json::array({200.0, nullptr, "200.ogg"}),
                                      json::array({300.0, 310.0, "missing.ogg"}), json::array({1, 2, "../x.ogg"}),
                                      json::array({1, 2, "a\\b.ogg"}), json::array({"x", 2, "100.ogg"}),
                                      json::array({120.0, 110.0, "100.ogg"})})},
                {"plat_start", {{"youtube", 101.0}, {"vk", true}, {"rutube", "x"}}}};
    files::write_private(tmp / "rec.json", doc.dump());
    Journal j = read_journal(tmp.path());
    EXPECT_EQ(j.segs, (std::vector<Segment>{{100.5, 150.0, "100.ogg"}, {200.0, 250.0, "200.ogg"}, {120.0, 120.0, "100.ogg"}}));
    EXPECT_EQ(j.plat_start, (std::map<std::string, double>{{"youtube", 101.0}}));

    // Unparseable text and an absent folder both give an empty Journal rather than an error.
    files::write_private(tmp / "rec.json", "{not json");
    EXPECT_EQ(read_journal(tmp.path()), Journal{});
    EXPECT_EQ(read_journal(tmp / "absent"), Journal{});
}

// Up to 64 ASCII letters, digits, underscores and hyphens pass; empty, spaced, 65-long, path-like
// ("../x", "a/b") and Cyrillic parts fail.
TEST(Journal, PartIdentifiers) {
    EXPECT_TRUE(valid_part("part_1-A"));
    EXPECT_TRUE(valid_part(std::string(64, 'a')));
    for (std::string bad : std::vector<std::string>{"", "with space", std::string(65, 'a'), "../x", "часть", "a/b"}) {
        EXPECT_FALSE(valid_part(bad)) << bad;
    }
}

TEST(ReceiverConfig, ComputerLetsAnyonePublishButWantsLoginsToReadAndForTheApi) {
    LocalLogins logins{.read_user = "relay", .read_pass = "r1", .api_user = "agent", .api_pass = "a1"};
    EXPECT_EQ(computer_config(1935, 9997, logins), R"(api: yes
apiAddress: 127.0.0.1:9997
rtmp: yes
rtmpAddress: 127.0.0.1:1935
rtsp: no
hls: no
webrtc: no
moq: no
srt: no
authMethod: internal
authInternalUsers:
  - user: "any"
    pass: ""
    ips: ['127.0.0.1/32']
    permissions:
      - action: publish
        path: live
  - user: "relay"
    pass: "r1"
    ips: ['127.0.0.1/32']
    permissions:
      - action: read
        path: live
  - user: "agent"
    pass: "a1"
    ips: ['127.0.0.1/32']
    permissions:
      - action: api
paths:
  live:
)");
    // New at every start, long enough not to be guessed.
    LocalLogins a = random_logins(), b = random_logins();
    // Both generated passwords are 32 characters, differ between calls and differ from each other.
    EXPECT_EQ(a.read_pass.size(), 32u);
    EXPECT_EQ(a.api_pass.size(), 32u);
    EXPECT_NE(a.read_pass, b.read_pass);
    EXPECT_NE(a.api_pass, b.api_pass);
    EXPECT_NE(a.read_pass, a.api_pass);
}

TEST(ReceiverConfig, CloudQuotesEveryValue) {
    Ingest in{.srt_port = 8890, .rtmp_port = 1940, .api_port = 9998, .srt_pass = "srt pass: #1",
              .pub_user = "pub", .pub_pass = "p\"q'\\r", .read_user = "reader", .read_pass = "a: b",
              .api_user = "api", .api_pass = "x\ny", .rec_dir = "/srv/rec dir"};
    // The stream id joins "publish:live:", the user, a colon and the raw password, unescaped.
    EXPECT_EQ(in.publish_streamid(), "publish:live:pub:p\"q'\\r");
    EXPECT_EQ(cloud_config(in, true), R"(logLevel: warn
api: yes
apiAddress: 127.0.0.1:9998
rtsp: no
hls: no
webrtc: no
moq: no
playback: no
metrics: no
pprof: no
rtmp: yes
rtmpAddress: 0.0.0.0:1940
srt: yes
srtAddress: 0.0.0.0:8890
authMethod: internal
authInternalUsers:
  - user: "pub"
    pass: "p\"q'\\r"
    ips: []
    permissions:
      - action: publish
        path: live
  - user: "reader"
    pass: "a: b"
    ips: ['127.0.0.1/32']
    permissions:
      - action: read
        path: live
  - user: "api"
    pass: "x\ny"
    ips: ['127.0.0.1/32']
    permissions:
      - action: api
paths:
  live:
    srtPublishPassphrase: "srt pass: #1"
    record: yes
    recordPath: "/srv/rec dir/%path/%Y-%m-%d_%H-%M-%S-%f"
    recordFormat: fmp4
    recordSegmentDuration: 1h
    recordDeleteAfter: 168h
)");
    // The second argument switches the path's record line between yes and no.
    EXPECT_NE(cloud_config(in, false).find("    record: no\n"), std::string::npos);
}

// Rates come out in megabits per second: 1500000 bytes over 2 s is 750000 B/s, times 8, 6.0.
TEST(RateMeter, MeasuresAndStartsOverOnANewPublication) {
    RateMeter m;
    MonoTime t0{std::chrono::hours(1)};
    auto at = [&](double s) { return t0 + std::chrono::milliseconds(static_cast<int>(s * 1000)); };
    EXPECT_EQ(m.rate("in", at(0), 0, "a"), std::nullopt);
    EXPECT_EQ(m.rate("in", at(0.5), 100'000, "a"), std::nullopt);
    // The half-second sample gave nothing, so this rate spans from 0 s, not from 0.5 s.
    EXPECT_NEAR(*m.rate("in", at(2), 1'500'000, "a"), 6.0, 1e-9);
    // Samples older than the span are dropped, keeping two at least.
    for (int s = 4; s <= 12; s += 2) m.rate("in", at(s), 750'000.0 * s, "a");
    EXPECT_NEAR(*m.rate("in", at(14), 750'000.0 * 14, "a"), 6.0, 1e-9);
    // A new publication, and a counter that went down, start over: the first second gives nothing.
    EXPECT_EQ(m.rate("in", at(15), 20'000'000, "b"), std::nullopt);
    EXPECT_EQ(m.rate("in", at(15.5), 10, "b"), std::nullopt);
    // Measured from the 15.5 s sample: (125010 - 10) bytes in 1 s is 125000 B/s, which is 1.0.
    EXPECT_NEAR(*m.rate("in", at(16.5), 125'010, "b"), 1.0, 1e-9);
    // A missing counter gives nothing, and the sample after it gives nothing as well.
    EXPECT_EQ(m.rate("in", at(17), std::nullopt, "b"), std::nullopt);
    EXPECT_EQ(m.rate("in", at(18), 5'000'000, "b"), std::nullopt);
}

TEST(RateMeter, ByteCounters) {
    // The first key wins and the second is the fallback; a boolean, negative or string value gives
    // nothing, so true is not read as 1.
    EXPECT_EQ(byte_counter(json{{"inboundBytes", 5}, {"bytesReceived", 7}}, "inboundBytes", "bytesReceived"), 5);
    EXPECT_EQ(byte_counter(json{{"bytesReceived", 7}}, "inboundBytes", "bytesReceived"), 7);
    EXPECT_EQ(byte_counter(json{{"inboundBytes", true}}, "inboundBytes", "bytesReceived"), std::nullopt);
    EXPECT_EQ(byte_counter(json{{"inboundBytes", -1}}, "inboundBytes", "bytesReceived"), std::nullopt);
    EXPECT_EQ(byte_counter(json{{"inboundBytes", "5"}}, "inboundBytes", "bytesReceived"), std::nullopt);
}

}  // namespace
}  // namespace lumar::relay
