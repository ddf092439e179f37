// Part audio recording on the watch pass, with a stand-in ffmpeg and a fake clock.
#include <gtest/gtest.h>

#include "agent/base/files.hpp"
#include "tests/relay/fake_relay_env.hpp"

namespace lumar::relay::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingTest : public RelayTest {
protected:
    bool wait_recorders(std::size_t n) {
        return lumar::testing::wait_for([&] { return recorder_calls().size() >= n; }, std::chrono::seconds(5));
    }
    json stored_journal(const std::string& part) { return json::parse(*files::read(home / "sermon" / part / "rec.json")); }
};

TEST_F(RecordingTest, SegmentsFollowTheStreamWithAJournalRowEach) {
    auto relay = make();
    relay->set_rec_part("p1");
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_recorders(1));
    auto call = recorder_calls()[0];
    std::string first = std::to_string(static_cast<long long>(wall_now())) + ".ogg";
    EXPECT_EQ(call.args, (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-rw_timeout", "5000000", "-i",
                                                   "rtmp://127.0.0.1:1935/live?user=relay&pass=read-pass&lumar=rec", "-vn", "-ac", "1", "-ar", "16000",
                                                   "-c:a", "libopus", "-b:a", "16k", "-page_duration", "500000", "-flush_packets", "1",
                                                   "-f", "ogg",
                                                   (home / "sermon" / "p1" / first).string()}));
    EXPECT_TRUE(relay->rec_busy("p1"));
    EXPECT_FALSE(relay->rec_busy("p2"));
    double start = wall_now();
    EXPECT_EQ(stored_journal("p1")["segs"], json::array({json::array({start, nullptr, first})}));

    // The part's folder stays while it is recorded.
    relay->rec_drop("p1");
    EXPECT_TRUE(fs::exists(home / "sermon" / "p1"));

    // A gap in the stream closes the segment; the stream's return opens a second one
    // within the same second, which takes the name with a counter.
    advance(0.3);
    api->set_live(false);
    relay->tick();
    EXPECT_FALSE(relay->rec_busy("p1"));
    EXPECT_FALSE(pid_alive(call.pid));
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_recorders(2));
    std::string second = std::to_string(static_cast<long long>(start)) + "-1.ogg";
    EXPECT_EQ(recorder_calls()[1].last(), (home / "sermon" / "p1" / second).string());
    EXPECT_EQ(stored_journal("p1")["segs"],
              json::array({json::array({start, start + 0.3, first}), json::array({start + 0.3, nullptr, second})}));

    // A change of part closes the segment in the next pass; the old part can then be dropped.
    relay->set_rec_part("p2");
    relay->tick();
    ASSERT_TRUE(wait_recorders(3));
    EXPECT_TRUE(relay->rec_busy("p2"));
    EXPECT_EQ(relay->rec_parts(), (std::vector<std::string>{"p1", "p2"}));
    Journal j = relay->rec_journal("p1");
    ASSERT_EQ(j.segs.size(), 2u);
    EXPECT_EQ(j.segs[1].stop, start + 0.3);
    relay->rec_drop("p1");
    EXPECT_FALSE(fs::exists(home / "sermon" / "p1"));
}

TEST_F(RecordingTest, InvalidPartsAreNotRecorded) {
    auto relay = make();
    api->set_live(true);
    for (std::string bad : std::vector<std::string>{"with space", std::string(65, 'a'), "../up"}) {
        relay->set_rec_part(bad);
        relay->tick();
    }
    EXPECT_TRUE(recorder_calls().empty());
    EXPECT_FALSE(fs::exists(home / "sermon"));
}

TEST_F(RecordingTest, ADyingRecorderBacksOffLongerEachTime) {
    lumar::testing::LogCapture logs;
    auto relay = make();
    relay->set_rec_part("p1");
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_recorders(1));
    // Died after 5 s three times: 10, 20, 40 s; after two minutes: 10 s again.
    struct Step {
        double lived;
        double pause;
    } steps[] = {{5, 10}, {5, 20}, {5, 40}, {120, 10}};
    std::size_t n = 1;
    for (const auto& s : steps) {
        advance(s.lived);
        kill_and_wait(recorder_calls().back().pid);
        relay->tick();
        advance(s.pause - 0.5);
        relay->tick();
        EXPECT_EQ(recorder_calls().size(), n) << s.pause;
        advance(0.5);
        relay->tick();
        ASSERT_TRUE(wait_recorders(++n)) << s.pause;
    }
    int told = 0;
    for (const auto& line : logs.lines()) told += line.find("запись звука части p1 прервалась") != std::string::npos;
    EXPECT_EQ(told, 1);
    // The killed segments keep their rows, each closed.
    auto segs = relay->rec_journal("p1").segs;
    ASSERT_EQ(segs.size(), 5u);
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) EXPECT_GT(*segs[i].stop, segs[i].start);
}

TEST_F(RecordingTest, LowDiskSkipsRecordingButNotRelaying) {
    lumar::testing::LogCapture logs;
    free_bytes = REC_DISK_MIN - 1;
    auto relay = make();
    relay->set_platform_targets({{"youtube", {"rtmp://a/app", "k"}}});
    relay->set_rec_part("p1");
    api->set_live(true);
    relay->tick();
    advance(30);
    relay->tick();
    ASSERT_TRUE(wait_pushers(1));
    EXPECT_TRUE(recorder_calls().empty());
    EXPECT_TRUE(logs.contains("звук части p1 не пишу"));
    free_bytes = REC_DISK_MIN;
    advance(31);
    relay->tick();
    EXPECT_TRUE(wait_recorders(1));
}

TEST_F(RecordingTest, PlatformsBeginThePartWhenTheirPusherHeldTenSeconds) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {"rtmp://a/app", "k1"}}});
    api->set_live(true);
    relay->tick();
    ASSERT_TRUE(wait_pushers(1));
    double youtube_started = wall_now();
    // The part is named later: youtube, started before the first segment, begins with it.
    advance(20);
    relay->set_rec_part("p1");
    relay->tick();
    double first = wall_now();
    ASSERT_TRUE(wait_recorders(1));
    EXPECT_EQ(relay->rec_journal("p1").plat_start, (std::map<std::string, double>{{"youtube", first}}));
    EXPECT_LT(youtube_started, first);
    // vk joins later and counts once its pusher held ten seconds.
    advance(1);
    relay->set_platform_targets({{"vk", {"rtmp://b/app", "k2"}}});
    relay->tick();
    double vk_started = wall_now();
    ASSERT_TRUE(wait_pushers(2));
    advance(9);
    relay->tick();
    EXPECT_EQ(relay->rec_journal("p1").plat_start.count("vk"), 0u);
    advance(1);
    relay->tick();
    EXPECT_EQ(relay->rec_journal("p1").plat_start,
              (std::map<std::string, double>{{"youtube", first}, {"vk", vk_started}}));
}

}  // namespace
}  // namespace lumar::relay::test
