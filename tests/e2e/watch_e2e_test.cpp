// The bot's watch over a real relay: ffmpeg publishes into the receiver stand-in, the
// relay's pushers carry it to nginx "platforms", one of which refuses the key. The owner
// hears once which platform refuses while the other keeps receiving; a permanent VK key
// set up in the chat while the stream goes on reaches VK at once; a manual output added
// from the chat starts receiving too, and the message with its key is gone from the
// chat before the answer; a relay that stops is told once. The bot runs in this process
// with the fake Telegram and a fake clock for the twenty minutes between two reminders.
#include <gtest/gtest.h>

#include <iostream>

#include "agent/bot/watch/watch_relay.hpp"
#include "agent/relay/relay_manager.hpp"
#include "tests/bot/watch_world.hpp"
#include "tests/e2e/child.hpp"
#include "tests/e2e/rtmp_platform.hpp"

namespace lumar::bot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::free_port;
using testing::grows;
using testing::RtmpPlatform;
using testing::size_of;
using testing::wait_for;
using testing::WatchWorld;

TEST(WatchE2E, ARefusingPlatformIsToldOnceAndAChatOutputReceives) {
    WatchWorld w(true, false);
    uint16_t rtmp = free_port();
    uint16_t api = free_port();
    uint16_t port = free_port();
    uint16_t own_port = free_port();
    RtmpPlatform platform(w.dir / "platform", port);
    RtmpPlatform own(w.dir / "own", own_port);
    ASSERT_TRUE(platform.listening()) << platform.error_log();
    ASSERT_TRUE(own.listening()) << own.error_log();

    auto relay = std::make_shared<relay::RelayManager>(relay::RelayOptions{
        .home = w.dir / "relay", .mediamtx = testing::built_program("lumar-receiver").string(), .ffmpeg = "ffmpeg",
        .rtmp_port = rtmp, .api_port = api});
    w.ctx.relay = relay;
    std::string base = "rtmp://127.0.0.1:" + std::to_string(port);
    relay->set_platform_targets({{"youtube", {platform.url(), "yt"}}, {"vk", {base + "/closed", "one-time"}}});
    relay->start();
    ASSERT_TRUE(wait_for([&] { return testing::port_open(api); }, 5000ms));

    Child publisher({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                     "-f", "flv", "rtmp://127.0.0.1:" + std::to_string(rtmp) + "/live"},
                    w.dir / "publisher.log");
    ASSERT_TRUE(wait_for([&] { return relay->pusher_health()["vk"].starts_3min >= BAD_STARTS; }, 30000ms));

    auto pass = [&w] {
        std::vector<std::string> said;
        w.run([&]() -> awaitable<void> { said = co_await pusher_pass(*w.watch); });
        return said;
    };
    auto said = pass();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("🔴 VK не принимает поток")) << said[0];
    EXPECT_NE(said[0].find("Остальные площадки идут как шли."), std::string::npos);
    for (auto step : {1min, 5min, 13min}) {
        w.advance(step);
        EXPECT_TRUE(pass().empty()) << "told again within twenty minutes";
    }
    EXPECT_TRUE(grows(platform.recording("yt"), 2000, 10000ms)) << "the other platform stopped receiving";

    // The owner sets up VK with a permanent key while the stream goes on: the relay takes
    // it at once, and VK receives within two watch passes.
    w.send(WatchWorld::OWNER, "/setup_vk");
    w.send(WatchWorld::OWNER, platform.url() + "\nvk-permanent-key");
    w.send(WatchWorld::OWNER, "https://vk.com/club42");
    ASSERT_TRUE(w.sent().back().text.starts_with("✅ Подключено.")) << w.sent().back().text;
    auto keyed = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for([&] { return size_of(platform.recording("vk-permanent-key")) > 0; },
                         2 * std::chrono::duration_cast<std::chrono::milliseconds>(PUSHER_EVERY)))
        << "VK got nothing under its new key";
    std::cout << "new VK key received after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - keyed).count()
              << " ms\n";
    EXPECT_TRUE(grows(platform.recording("vk-permanent-key"), 2000, 10000ms)) << "VK dropped the stream under its new key";

    // A manual output from the chat: the key message goes first, then the stream goes there.
    std::size_t mark = w.telegram.seen().size();
    w.send(WatchWorld::OWNER, "/addtarget Сайт " + own.url() + " site-key");
    auto seen = w.telegram.seen();
    ASSERT_GE(seen.size(), mark + 2);
    EXPECT_EQ(seen[mark].method, "deleteMessage");
    EXPECT_EQ(w.sent().back().text, "✅ Цель «Сайт» добавлена. Поток идёт и туда.");
    EXPECT_TRUE(wait_for([&] { return size_of(own.recording("site-key")) > 10000; }, 15000ms));

    w.send(WatchWorld::OWNER, "/targets");
    EXPECT_EQ(w.sent().back().text, "Цели раздачи:\n✅ youtube (площадка)\n✅ vk (площадка)\n✅ Сайт (своя)");
    w.press(WatchWorld::OWNER, "rmout:Сайт");
    EXPECT_EQ(w.sent().back().text, "🗑 Выход «Сайт» убран.");
    EXPECT_EQ(relay->list_targets().size(), 2u);

    // The relay stops while "OBS" still sends: told once after half a minute.
    relay->stop();
    EXPECT_TRUE(pass().empty());
    w.advance(RELAY_STUCK_AFTER + 1s);
    auto stuck = pass();
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_TRUE(stuck[0].starts_with("🔴 Раздача на площадки остановилась")) << stuck[0];
    w.advance(5min);
    EXPECT_TRUE(pass().empty()) << "told again";

    publisher.stop();
    w.watch.reset();
}

}  // namespace
}  // namespace lumar::bot
