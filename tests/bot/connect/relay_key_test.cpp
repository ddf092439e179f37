// A new permanent VK key saved by setup or repair goes to the VK target the relay
// already pushes to, at once; the relay never gets a VK target it did not have.
#include "agent/bot/connect/setup.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/bot/connect_world.hpp"
#include "tests/bot/idle_relay.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;

// Keeps targets as the relay would and records what it was handed.
class TargetRelay : public testing::IdleRelay {
public:
    std::string ingest_url() const override { return "rtmp://127.0.0.1/live"; }
    bool is_live() override { return true; }
    // Merges by name. Each existing target with that name gets the new url and key, and an
    // unmatched name is appended. Every call adds exactly one to handed_, even with an empty list.
    void set_platform_targets(const relay::PlatformTargets& list) override {
        std::lock_guard hold(mutex_);
        for (const auto& [name, pair] : list) {
            bool found = false;
            for (auto& t : targets_) {
                if (t.name == name) {
                    t.url = pair.first;
                    t.key = pair.second;
                    found = true;
                }
            }
            if (!found) targets_.push_back({name, pair.first, pair.second});
        }
        ++handed_;
    }
    std::vector<relay::Target> list_targets() const override {
        std::lock_guard hold(mutex_);
        return targets_;
    }

    int handed() const {
        std::lock_guard hold(mutex_);
        return handed_;
    }

    // Public so the test can seed targets directly, which leaves handed_ at zero before the
    // command runs.
    std::vector<relay::Target> targets_;

private:
    mutable std::mutex mutex_;
    int handed_ = 0;
};

// Each case runs in a fresh world. The third case checks that a saved key creates no VK target
// when the relay had none.
TEST(VkKeyToRelay, ANewKeyReachesTheRunningVkTargetAndNoneIsMade) {
    struct Case {
        const char* name;
        bool vk_target;
        const char* command;
    };
    const Case cases[] = {
        {"setup while the relay pushes to VK", true, "/setup_vk"},
        {"repair while the relay pushes to VK", true, "/fix vk"},
        {"setup without a VK target", false, "/setup_vk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ConnectWorld w;
        w.store("vk", {{"mode", "dress"}, {"group_id", "42"}, {"rtmp_url", "rtmp://ovsu.okcdn.ru/input"},
                       {"stream_key", "111111_222222_old"}});
        auto relay = std::make_shared<TargetRelay>();
        relay->targets_.push_back({"youtube", "rtmp://a.rtmp.youtube.com/live2", "yt-key"});
        if (c.vk_target) relay->targets_.push_back({"vk", "rtmp://ovsu.okcdn.ru/input", "111111_222222_old"});
        w.ctx.relay = relay;
        w.send(OWNER, c.command);
        w.send(OWNER, "rtmp://stream.vkuser.net/live\n333333_444444_new");
        // Only setup asks for the community afterwards; repair works from the stored group_id 42.
        if (std::string(c.command) == "/setup_vk") w.send(OWNER, "https://vk.com/club42");
        EXPECT_EQ(w.record("vk")["stream_key"], "333333_444444_new");
        auto targets = relay->list_targets();
        // With a VK target, YouTube stays first and VK second. Without one, only the seeded
        // YouTube target remains.
        ASSERT_EQ(targets.size(), c.vk_target ? 2u : 1u);
        if (c.vk_target) {
            EXPECT_EQ(targets[1].url, "rtmp://stream.vkuser.net/live");
            EXPECT_EQ(targets[1].key, "333333_444444_new");
            EXPECT_EQ(targets[0].key, "yt-key") << "other targets are left as they are";
        }
        // The relay is handed targets once when a VK target exists, and not at all otherwise.
        EXPECT_EQ(relay->handed(), c.vk_target ? 1 : 0);
        w.ctx.relay.reset();
    }
}

}  // namespace
}  // namespace lumar::bot
