// The phone lock from the bot: switched on from the phone's page, opened for a service,
// locked again after the stream, and taken off with the recovery code on the settings
// page; against the fake service's lock page and a relay that records its keys.
#include "agent/bot/secrets/lock.hpp"

#include <gtest/gtest.h>

#include <future>

#include "agent/base/files.hpp"
#include "agent/bot/core/health_texts.hpp"
#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/watch/watch.hpp"
#include "agent/bot/watch/watch_relay.hpp"
#include "agent/bot/watch/watch_texts.hpp"
#include "agent/bot/core/texts.hpp"
#include "tests/bot/lock_relay.hpp"
#include "tests/bot/sealed_world.hpp"

namespace lumar::bot {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::BotWorld;
using testing::Sealed;

// The lock's world: the agent on a clock the test moves, platforms and relay outputs
// with keys in them, and a relay that records what it is given.
struct Locked : Sealed {
    Locked() {
        ctx.agent.reset();
        ctx.agent = std::make_unique<app::Agent>(ctx.home, app::AgentOptions{.clock = clock, .run_dir = dir / "run"});
        ctx.agent->vault().put("vk", {{"mode", "key"}, {"rtmp_url", "rtmp://vk.example/live"}, {"stream_key", "VK-SECRET"}});
        ctx.agent->refresh();
        fs::create_directories(ctx.home / "relay");
        files::write_private(ctx.home / "relay" / "targets.json",
                             json{{"targets", {{{"name", "vk"}, {"url", "rtmp://vk.example/live"}, {"key", "TGT-SECRET"},
                                               {"enabled", true}, {"kind", "platform"}, {"at", 1.8e9}}}}}
                                 .dump());
        ctx.relay = relay;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<testing::RecordingRelay> relay = std::make_shared<testing::RecordingRelay>();
};

TEST(PhoneLock, OnOpenLockedAgainAndRecovered) {
    Locked w;
    testing::LogCapture log;

    // Switching on: the phone makes the key; only the sealed copy stays.
    w.press(BotWorld::OWNER, "lock:menu");
    ASSERT_TRUE(w.said("На странице должен стоять знак"));
    auto enable_page = w.server.seal().last_input("lock_key");
    ASSERT_TRUE(enable_page);
    EXPECT_EQ(enable_page->mode, "enable");
    std::string recovery = w.phone_presses();
    ASSERT_TRUE(w.wait([&] { return w.said(LOCK_ON_TEXT); }));
    EXPECT_TRUE(locked(*w.env));
    std::string disk = w.vault_on_disk();
    for (const char* secret : {"VK-SECRET", "TGT-SECRET"}) EXPECT_EQ(disk.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(fs::exists(w.ctx.home / "relay" / "targets.json"));
    EXPECT_FALSE(fs::exists(w.dir / "run" / "yt_token.json"));
    EXPECT_TRUE(w.relay->sealed());
    EXPECT_TRUE(w.relay->keys().empty());

    // A helper's unlock press gets no answer at all.
    auto before = w.sent().size();
    w.send(BotWorld::HELPER, BTN_UNLOCK);
    EXPECT_EQ(w.sent().size(), before);

    // Opened for the service: the relay pushes with the opened keys.
    w.send(BotWorld::OWNER, BTN_UNLOCK);
    auto open_page = w.server.seal().last_input("lock_key");
    ASSERT_TRUE(open_page);
    EXPECT_EQ(open_page->mode, "open");
    w.phone_presses();
    ASSERT_TRUE(w.wait([&] { return lock_opened(*w.env) && w.said("🔓 Открыто до"); }));
    EXPECT_EQ(w.relay->keys(), std::vector<std::string>{"TGT-SECRET"});
    EXPECT_EQ(w.ctx.agent->vault().get("vk")->value("stream_key", ""), "VK-SECRET");

    // A stream runs past six hours: the lock stays open; 30 minutes after it ended, it locks.
    w.relay->set_live(true);
    bool closed = true;
    w.link.run([&]() -> awaitable<void> { closed = co_await lock_tick(*w.env); });
    EXPECT_FALSE(closed);
    w.clock->advance(std::chrono::hours(7));
    w.link.run([&]() -> awaitable<void> { closed = co_await lock_tick(*w.env); });
    EXPECT_FALSE(closed);
    w.relay->set_live(false);
    w.link.run([&]() -> awaitable<void> { closed = co_await lock_tick(*w.env); });
    EXPECT_FALSE(closed);
    w.clock->advance(std::chrono::minutes(3));
    w.link.run([&]() -> awaitable<void> { closed = co_await lock_tick(*w.env); });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(locked(*w.env));
    EXPECT_TRUE(w.said(LOCK_CLOSED));
    EXPECT_TRUE(w.relay->keys().empty());
    EXPECT_FALSE(w.ctx.agent->vault().get("vk")->contains("stream_key"));
    EXPECT_FALSE(w.ctx.agent->config().rutube_cookies_file()->exists());
    disk = w.vault_on_disk();
    EXPECT_EQ(disk.find("VK-SECRET"), std::string::npos);

    // A key from another phone changes nothing.
    w.server.seal().new_phone();
    w.send(BotWorld::OWNER, BTN_UNLOCK);
    w.phone_presses();
    ASSERT_TRUE(w.wait([&] { return w.said(LOCK_WRONG); }));
    EXPECT_TRUE(locked(*w.env));

    // The recovery code typed on the settings page takes the lock off.
    auto page = std::async(std::launch::async, [&] { return lock_recover_from_page(*w.env, recovery); });
    ASSERT_TRUE(w.wait([&] { return page.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(page.get(), LOCK_CODE_OK);
    EXPECT_FALSE(lock_on(*w.env));
    EXPECT_EQ(w.ctx.agent->vault().get("vk")->value("stream_key", ""), "VK-SECRET");
    EXPECT_NE(files::read(w.ctx.home / "relay" / "targets.json").value_or("").find("TGT-SECRET"), std::string::npos);
    EXPECT_FALSE(w.relay->sealed());

    for (const char* secret : {"VK-SECRET", "TGT-SECRET", recovery.c_str()}) EXPECT_FALSE(log.contains(secret)) << secret;
    EXPECT_EQ(w.everything_said().find("SECRET"), std::string::npos);
}

// A stream arrives while the lock is closed: the warning comes with the button that
// opens the lock from the phone.
TEST(PhoneLock, AStreamWhileLockedIsToldWithTheButtonThatOpensTheLock) {
    Locked w;
    w.press(BotWorld::OWNER, "lock:menu");
    ASSERT_TRUE(w.server.seal().last_input("lock_key"));
    w.phone_presses();
    ASSERT_TRUE(w.wait([&] { return w.said(LOCK_ON_TEXT); }));
    ASSERT_TRUE(locked(*w.env));

    bot::Watch watch(*w.env);
    w.link.run([&]() -> awaitable<void> { co_await stream_arrived(watch); });
    auto page = w.server.seal().last_input("lock_key");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mode, "open");
    ASSERT_FALSE(w.sent().empty());
    const auto told = w.sent().back();
    EXPECT_TRUE(told.text.starts_with(LOCK_STREAM)) << told.text;
    EXPECT_NE(told.markup.dump().find(page->url), std::string::npos) << told.markup.dump();
}

TEST(PhoneLock, PageRefusesWhatDoesNotApply) {
    Locked w;
    EXPECT_THROW(lock_reset_from_page(*w.env), UserError) << "off: nothing to reset";
    EXPECT_THROW(lock_recover_from_page(*w.env, "AAAA-BBBB"), UserError);
}

}  // namespace
}  // namespace lumar::bot
