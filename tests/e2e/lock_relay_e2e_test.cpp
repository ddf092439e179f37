// The phone lock over the real relay: the bot in this process with the fake Telegram and
// the fake service's lock page, the relay with the receiver stand-in and ffmpeg pushers,
// and nginx as the church's own output. Switched on, only the sealed copy of the keys
// is left and no working file holds one; a stream that arrives while locked goes
// nowhere; opened, the relay pushes it with the opened key; after the stream the lock
// closes by itself and the opened keys are gone again; the recovery code takes it off.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "agent/base/files.hpp"
#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/relay/relay_manager.hpp"
#include "tests/bot/sealed_world.hpp"
#include "tests/e2e/child.hpp"
#include "tests/e2e/rtmp_platform.hpp"

namespace lumar::bot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::BotWorld;
using testing::Child;
using testing::grows;
using testing::size_of;
using testing::wait_for;

const std::string OUT_KEY = "church-out-7f3k";
const std::string VK_KEY = "4410297_5512093_vkLockedKey";

// Every file under `root` whose bytes hold `secret`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& secret) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (bytes.str().find(secret) != std::string::npos) out.push_back(it->path());
    }
    return out;
}

std::vector<std::string> relay_keys(relay::Relay& relay) {
    std::vector<std::string> keys;
    for (const auto& target : relay.list_targets())
        if (!target.key.empty()) keys.push_back(target.key);
    return keys;
}

// The shared-mode bot on a clock the test moves, a VK key in its vault, and the real
// relay with one output of the church's own to an nginx "platform".
struct RelayLock : testing::Sealed {
    RelayLock() {
        ctx.agent.reset();
        ctx.agent = std::make_unique<app::Agent>(ctx.home, app::AgentOptions{.clock = clock, .run_dir = dir / "run"});
        ctx.agent->vault().put("vk", {{"mode", "key"}, {"rtmp_url", "rtmp://ovsu.okcdn.ru/input/"},
                                      {"stream_key", VK_KEY}, {"group_id", "218534"}});
        ctx.agent->refresh();
        fs::create_directories(ctx.home / "relay");
        files::write_private(ctx.home / "relay" / "manual_targets.json",
                             json::array({{{"name", "Сайт"}, {"url", platform.url()}, {"key", OUT_KEY},
                                           {"enabled", true}, {"kind", "manual"}}})
                                 .dump());
        relay = std::make_shared<relay::RelayManager>(
            relay::RelayOptions{.home = ctx.home / "relay",
                                .mediamtx = testing::built_program("lumar-receiver").string(),
                                .ffmpeg = "ffmpeg",
                                .rtmp_port = rtmp_port,
                                .api_port = testing::free_port()});
        ctx.relay = relay;
        relay->start();
    }
    ~RelayLock() {
        if (publisher) publisher->stop();
        relay->stop();
    }

    bool tick() {
        bool closed = false;
        link.run([&]() -> awaitable<void> { closed = co_await lock_tick(*env); });
        return closed;
    }

    // "OBS" sends a test picture into the relay.
    void publish() {
        publisher = std::make_unique<Child>(
            std::vector<std::string>{"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=22050", "-t", "120", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-tune", "zerolatency", "-g", "10", "-c:a", "aac",
                                     "-f", "flv", "rtmp://127.0.0.1:" + std::to_string(rtmp_port) + "/live"},
            dir / "publisher.log");
    }

    testing::TempDir platform_dir;
    testing::RtmpPlatform platform{platform_dir / "nginx", testing::free_port()};
    std::uint16_t rtmp_port = testing::free_port();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<relay::RelayManager> relay;
    std::unique_ptr<Child> publisher;
};

TEST(PhoneLockOverTheRelay, SealedWhileLockedPushesWhenOpenedForgetsAfterTheStreamAndRecovers) {
    RelayLock w;
    ASSERT_TRUE(w.platform.listening()) << w.platform.error_log();
    ASSERT_EQ(relay_keys(*w.relay), std::vector<std::string>{OUT_KEY});
    testing::LogCapture log;
    const fs::path recording = w.platform.recording(OUT_KEY);

    // Switched on: only the sealed copy stays, in the vault and nowhere else on disk.
    w.press(BotWorld::OWNER, "lock:menu");
    std::string recovery = w.phone_presses();
    ASSERT_TRUE(w.wait([&] { return w.said(LOCK_ON_TEXT); }, 20s)) << w.everything_said();
    EXPECT_TRUE(locked(*w.env));
    std::string disk = w.vault_on_disk();
    EXPECT_EQ(disk.find(OUT_KEY), std::string::npos);
    EXPECT_EQ(disk.find(VK_KEY), std::string::npos);
    EXPECT_FALSE(fs::exists(w.ctx.home / "relay" / "manual_targets.json"));
    for (const auto& secret : {OUT_KEY, VK_KEY})
        EXPECT_EQ(files_holding(w.dir.path(), secret), std::vector<fs::path>{}) << secret;
    EXPECT_EQ(relay_keys(*w.relay), std::vector<std::string>{});

    // A stream that arrives while locked goes nowhere.
    w.publish();
    ASSERT_TRUE(wait_for([&] { return w.relay->is_live(); }, 20s)) << "the relay saw no stream";
    EXPECT_FALSE(wait_for([&] { return size_of(recording) > 0; }, 4s)) << "pushed while locked";

    // Opened for the service: the relay pushes with the opened key, still keeping no file.
    w.send(BotWorld::OWNER, BTN_UNLOCK);
    w.phone_presses();
    ASSERT_TRUE(w.wait([&] { return lock_opened(*w.env) && w.said("🔓 Открыто до"); }, 20s)) << w.everything_said();
    EXPECT_EQ(relay_keys(*w.relay), std::vector<std::string>{OUT_KEY});
    EXPECT_TRUE(grows(recording, 4096, 30s)) << "the output receives nothing\n" << w.platform.error_log();
    EXPECT_FALSE(fs::exists(w.ctx.home / "relay" / "manual_targets.json"));
    EXPECT_EQ(w.vault_on_disk().find(OUT_KEY), std::string::npos);

    // Live, it stays open past six hours; the stream ends, and 30 minutes later it locks.
    EXPECT_FALSE(w.tick());
    w.clock->advance(std::chrono::hours(7));
    EXPECT_FALSE(w.tick());
    w.publisher->stop();
    ASSERT_TRUE(wait_for([&] { return !w.relay->is_live(); }, 20s)) << "the stream did not end at the relay";
    EXPECT_FALSE(w.tick());
    EXPECT_TRUE(lock_opened(*w.env));
    w.clock->advance(std::chrono::minutes(3));
    EXPECT_TRUE(w.tick());
    EXPECT_TRUE(locked(*w.env));
    EXPECT_TRUE(w.said(LOCK_CLOSED));
    EXPECT_EQ(relay_keys(*w.relay), std::vector<std::string>{}) << "the relay kept the opened key";
    EXPECT_FALSE(w.ctx.agent->vault().get("vk")->contains("stream_key")) << "the lock kept the opened keys";
    for (const auto& secret : {OUT_KEY, VK_KEY})
        EXPECT_EQ(files_holding(w.dir.path(), secret), std::vector<fs::path>{}) << secret;

    // The recovery code from the settings page takes the lock off; the files come back.
    auto page = std::async(std::launch::async, [&] { return lock_recover_from_page(*w.env, recovery); });
    ASSERT_TRUE(w.wait([&] { return page.wait_for(0s) == std::future_status::ready; }, 30s));
    EXPECT_EQ(page.get(), LOCK_CODE_OK);
    EXPECT_FALSE(lock_on(*w.env));
    EXPECT_EQ(relay_keys(*w.relay), std::vector<std::string>{OUT_KEY});
    EXPECT_NE(files::read(w.ctx.home / "relay" / "manual_targets.json").value_or("").find(OUT_KEY), std::string::npos);
    EXPECT_EQ(w.ctx.agent->vault().get("vk")->value("stream_key", ""), VK_KEY);

    for (const auto& secret : {OUT_KEY, VK_KEY, recovery}) EXPECT_FALSE(log.contains(secret)) << secret;
    EXPECT_EQ(w.everything_said().find(OUT_KEY), std::string::npos);
}

}  // namespace
}  // namespace lumar::bot
