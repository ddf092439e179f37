// The bot's world with the three platform fakes bound (YouTube without a persistent
// stream yet, RUTUBE, VK by token), a recording relay and the cover fonts: the stage of
// the new-broadcast wizard. Test thread only.
#pragma once

#include <memory>
#include <string>

#include "agent/bot/core/states.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/bot/fake_relay.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/platforms/fake_vk.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace lumar::testing {

struct PlatformWorld {
    PlatformWorld();

    // The owner's last message as read.
    std::string last_text();
    bot::State state(std::int64_t user = BotWorld::OWNER);
    // Tomorrow's local date, "YYYY-MM-DD".
    static std::string tomorrow();
    // From the keyboard button to the cover menu: title, preacher, tomorrow 10:00 by buttons.
    void walk_to_cover(const std::string& title, const std::string& preacher);
    // Broadcasts the platforms were asked to create so far.
    int creates() const;

    FakeYouTube youtube;
    FakeRutube rutube;
    FakeVk vk;
    std::unique_ptr<BotWorld> world;
    std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
};

}  // namespace lumar::testing
