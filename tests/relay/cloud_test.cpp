// Start, stop and the receiver process: the watch thread, a stuck pass, the cloud
// receiver's configuration, restart and record switch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "agent/base/files.hpp"
#include "agent/relay/start_relay.hpp"
#include "tests/relay/fake_relay_env.hpp"

namespace lumar::relay::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

Ingest ingest_for(const fs::path& dir) {
    return Ingest{.srt_port = 8890, .rtmp_port = 1940, .api_port = 9998, .srt_pass = "s", .pub_user = "pub",
                  .pub_pass = "pp", .read_user = "reader", .read_pass = "r&p", .api_user = "api", .api_pass = "ap",
                  .rec_dir = (dir / "rec").string(), .guard_file = (dir / "guard").string()};
}

TEST_F(RelayTest, StartRunsTheReceiverAndTheWatchAndStopEndsEverything) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {"rtmp://a/app", "k1"}}, {"vk", {"rtmp://b/app", "stubborn"}}});
    relay->set_rec_part("p1");
    api->set_live(true);
    relay->start();
    EXPECT_EQ(*files::read(home / "mediamtx.yml"), computer_config(1935, 9997, logins));
    EXPECT_EQ(testing::file_mode(home / "mediamtx.yml"), 0600);
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 1; }, 5s));
    EXPECT_EQ(receiver_calls()[0].args, std::vector<std::string>{(home / "mediamtx.yml").string()});
    ASSERT_TRUE(wait_pushers(2));
    ASSERT_TRUE(lumar::testing::wait_for([&] { return recorder_calls().size() == 1; }, 5s));
    EXPECT_TRUE(relay->watch_alive());

    // One pusher ignores SIGTERM: all are stopped together, so this takes one grace period.
    auto started = std::chrono::steady_clock::now();
    relay->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_FALSE(relay->watch_alive());
    for (const auto& c : ffmpeg_calls()) EXPECT_FALSE(pid_alive(c.pid)) << c.args.back();
    EXPECT_FALSE(pid_alive(receiver_calls()[0].pid));
    EXPECT_NE(relay->rec_journal("p1").segs.at(0).stop, std::nullopt);
    // Stopped is final: nothing starts again.
    relay->set_platform_targets({{"rutube", {"rtmp://c/app", "k3"}}});
    relay->tick();
    EXPECT_EQ(pusher_calls().size(), 2u);
}

TEST_F(RelayTest, AStreamThatComesBetweenPassesWakesTheWatch) {
    auto relay = make();
    relay->set_platform_targets({{"youtube", {"rtmp://a/app", "k1"}}});
    int asked = api->path_gets();
    relay->start();
    // The first pass has asked the receiver; the next pass is a whole watch period away.
    ASSERT_TRUE(lumar::testing::wait_for([&] { return api->path_gets() > asked; }, 5s));
    auto came = std::chrono::steady_clock::now();
    api->set_live(true);
    ASSERT_TRUE(wait_pushers(1));
    EXPECT_LT(std::chrono::steady_clock::now() - came, 1s);
    // With the stream present the watch is back to one pass per period.
    int gets = api->path_gets();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(WATCH_EVERY * 1000) + 500));
    EXPECT_LE(api->path_gets() - gets, 2);
}

TEST_F(RelayTest, AStuckWatchPassShowsAsDeadAndDoesNotHoldUpStop) {
    auto relay = make();
    // Shared with the watch thread, which outlives this test body once stop() leaves it behind.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    relay->set_before_live([entered, release] {
        *entered = true;
        while (!*release) std::this_thread::sleep_for(10ms);
    });
    api->set_live(true);
    relay->start();
    ASSERT_TRUE(lumar::testing::wait_for([&] { return entered->load(); }, 5s));
    EXPECT_TRUE(relay->watch_alive());
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 1; }, 5s));
    advance(WATCH_STALE + 1);
    EXPECT_FALSE(relay->watch_alive());
    auto started = std::chrono::steady_clock::now();
    relay->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_FALSE(pid_alive(receiver_calls().at(0).pid));
    *release = true;
}

TEST_F(RelayTest, AReceiverThatExitsAtOnceIsLoggedWithItsCode) {
    std::ofstream(mediamtx) << "#!/bin/sh\nexit 3\n";
    lumar::testing::LogCapture logs;
    auto relay = make();
    relay->start();
    EXPECT_TRUE(lumar::testing::wait_for(
        [&] { return logs.contains("приёмник раздачи завершился с кодом 3"); }, 5s));
    relay->stop();
}

// On the computer a dead receiver is started again when asked (the bot's watch asks,
// after telling the owner); one that runs is left alone, and the cloud's is never.
TEST_F(RelayTest, ADeadReceiverOnTheComputerIsStartedAgainWhenAsked) {
    auto relay = make();
    relay->start();
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 1; }, 5s));
    EXPECT_FALSE(relay->receiver_down());
    EXPECT_FALSE(relay->restart_receiver()) << "one runs";
    kill_and_wait(receiver_calls()[0].pid);
    EXPECT_TRUE(relay->receiver_down());
    EXPECT_TRUE(relay->restart_receiver());
    EXPECT_FALSE(relay->restart_receiver()) << "started once";
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 2; }, 5s));
    EXPECT_FALSE(relay->receiver_down());
    EXPECT_EQ(*files::read(home / "mediamtx.yml"), computer_config(1935, 9997, logins));
    relay->stop();
    EXPECT_FALSE(pid_alive(receiver_calls()[1].pid));
    EXPECT_FALSE(relay->restart_receiver()) << "stopped is final";
}

TEST_F(RelayTest, CloudReceiverIsPrivateRestartedAndSwitchesRecording) {
    Ingest in = ingest_for(tmp.path());
    auto relay = make(in);
    EXPECT_EQ(relay->ingest_url(), "rtmp://127.0.0.1:1940/live?user=reader&pass=r%26p");
    relay->set_platform_targets({{"youtube", {"rtmp://a/app", "k1"}}});
    relay->start();
    fs::path config = home / "mediamtx.yml";
    EXPECT_EQ(*files::read(config), cloud_config(in, true));
    struct stat st {};
    ::stat(config.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 1; }, 5s));
    relay->stop();

    // The rest is driven pass by pass.
    auto cloud = make(in);
    lumar::testing::LogCapture logs;
    cloud->tick();  // no receiver yet: started
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 2; }, 5s));
    kill_and_wait(receiver_calls().back().pid);
    api->set_live(true);
    cloud->set_platform_targets({{"youtube", {"rtmp://a/app", "k1"}}});
    cloud->tick();
    EXPECT_TRUE(logs.contains("приёмник упал с кодом -9, поднимаю"));
    ASSERT_TRUE(lumar::testing::wait_for([&] { return receiver_calls().size() == 3; }, 5s));
    ASSERT_TRUE(wait_pushers(1));
    EXPECT_EQ(pusher_calls().back().args[8], "rtmp://127.0.0.1:1940/live?user=reader&pass=r%26p&lumar=youtube");

    // The guard appears: recording goes off through the API, the stream goes on.
    std::ofstream(tmp / "guard") << "";
    api->fail_patches(true);
    cloud->tick();
    EXPECT_TRUE(api->patches().empty());
    api->fail_patches(false);
    cloud->tick();
    ASSERT_EQ(api->patches().size(), 1u);
    EXPECT_EQ(api->patches()[0], (json{{"path", "/v3/config/paths/patch/live"}, {"body", {{"record", false}}}}));
    EXPECT_TRUE(logs.contains("запись выключена по слову сторожа"));
    EXPECT_EQ(pusher_calls().size(), 1u);
    // Gone again, but the disk is nearly full: still off; room again: on.
    fs::remove(tmp / "guard");
    free_bytes = HOME_RESERVE - 1;
    cloud->tick();
    EXPECT_EQ(api->patches().size(), 1u);
    free_bytes = HOME_RESERVE;
    cloud->tick();
    ASSERT_EQ(api->patches().size(), 2u);
    EXPECT_EQ(api->patches()[1]["body"], (json{{"record", true}}));
}

TEST_F(RelayTest, CloudWatchCannotBringTheReceiverBackWhileStopRuns) {
    // A pass that found the receiver gone is held inside its restart (at the disk check)
    // while stop() runs, and let go once stop() has ended what it knew.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    RelayOptions o{.home = home, .mediamtx = mediamtx.string(), .ffmpeg = ffmpeg.string()};
    o.ingest = ingest_for(tmp.path());
    o.clock = clock;
    o.api = api;
    o.free_space = [entered, release](const fs::path&) -> std::optional<std::uint64_t> {
        *entered = true;
        while (!*release) std::this_thread::sleep_for(5ms);
        return std::nullopt;
    };
    auto relay = std::make_shared<RelayManager>(std::move(o));
    made.push_back(relay);
    std::thread pass([&] { relay->tick(); });
    bool held = lumar::testing::wait_for([&] { return entered->load(); }, 5s);
    relay->stop();
    *release = true;
    pass.join();
    ASSERT_TRUE(held);
    EXPECT_FALSE(lumar::testing::wait_for([&] { return !receiver_calls().empty(); }, 1s));
    for (const auto& c : receiver_calls()) EXPECT_FALSE(pid_alive(c.pid)) << "a receiver outlived stop()";
}

TEST_F(RelayTest, StartRelayNeedsBothPrograms) {
    RelaySetup setup{.agent_home = tmp / "home", .mediamtx = (tmp / "bin" / "absent").string(), .ffmpeg = ffmpeg.string()};
    EXPECT_EQ(start_relay(setup), nullptr);
    setup.mediamtx = mediamtx.string();
    setup.cloud = true;
    lumar::testing::LogCapture logs;
    EXPECT_EQ(start_relay(setup), nullptr);
    EXPECT_TRUE(logs.contains("нет номера места: раздача не поднята"));
    setup.cloud = false;
    auto relay = start_relay(setup);
    ASSERT_NE(relay, nullptr);
    EXPECT_TRUE(fs::exists(tmp / "home" / "relay" / "mediamtx.yml"));
    relay->stop();
    EXPECT_EQ(resolve_program("sh"), os::find_program("sh"));
    EXPECT_EQ(resolve_program(ffmpeg.string()), ffmpeg);
    EXPECT_EQ(resolve_program("no-such-program-here"), std::nullopt);
}

}  // namespace
}  // namespace lumar::relay::test
