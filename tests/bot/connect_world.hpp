// The bot world with the platforms behind it: the agent's clients and the code exchange
// reach the loopback fakes of VK, RUTUBE and YouTube (with Google's token endpoint)
// under their real names.
#pragma once

#include <memory>
#include <string>

#include "tests/bot/bot_world.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/platforms/fake_vk.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace lumar::testing {

struct ConnectWorld : BotWorld {
    ConnectWorld();
    ~ConnectWorld();

    // The agent's stored record of a platform; null when none.
    nlohmann::json record(const std::string& platform);
    // Stores a record and rebuilds the clients, as a login made earlier.
    void store(const std::string& platform, const nlohmann::json& record);
    // The conversation of the owner in the owner's chat.
    telegram::Conversation& dialog();
    std::string last() const;
    int deleted() const;

    FakeVk vk;
    FakeRutube rutube;
    FakeYouTube youtube;
    std::shared_ptr<net::Client> http;
};

}  // namespace lumar::testing
