// The bot world with a relay the test steers, a fake clock and the watch, for the
// loops that keep watch: passes are run one at a time on the world's loop.
#pragma once

#include <functional>

#include "agent/base/clock.hpp"
#include "agent/bot/watch/watch.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/bot/steered_relay.hpp"

namespace lumar::testing {

struct WatchWorld : BotWorld {
    explicit WatchWorld(bool own_bot = true, bool with_relay = true, bool cloud = false);
    ~WatchWorld();

    // Runs one coroutine of the watch to its end on the world's loop.
    void run(std::function<awaitable<void>()> make);
    // Stores a vault meta value the way the bot does, through the loop and its workers:
    // a write straight from the test thread between two passes can stall the next one.
    void store(const std::string& key, const nlohmann::json& value);
    // Lets work posted to the loop (from the relay's thread) run for a moment.
    void settle();
    // Messages sent after the first `after`.
    std::vector<Sent> sent_since(std::size_t after) const;
    void advance(std::chrono::seconds by) { clock.advance(by); }

    FakeClock clock;
    std::shared_ptr<SteeredRelay> relay;
    std::unique_ptr<bot::Watch> watch;
};

}  // namespace lumar::testing
