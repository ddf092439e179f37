/*
 * Builds the world for the watch tests: a steered relay only when asked for, the fake clock set in
 * the environment, pairing and a preset meta value, and only then the Watch, so it starts from
 * that state. run and settle drive the world's loop, bounded at twenty and five seconds.
 */
#include "tests/bot/watch_world.hpp"

namespace lumar::testing {

namespace {

awaitable<void> pause_a_moment() { co_await sleep_for(std::chrono::milliseconds(300)); }

}  // namespace

WatchWorld::WatchWorld(bool own_bot, bool with_relay, bool cloud) : BotWorld(own_bot, cloud) {
    if (with_relay) {
        relay = std::make_shared<SteeredRelay>();
        ctx.relay = relay;
    }
    env->clock = &clock;
    pair();
    // The one-time layout announcement is not what these tests are about.
    set_meta("buttons_shown", 2);
    watch = std::make_unique<bot::Watch>(*env);
}

// Drops the watch before the relay, clock and base world it was built on.
WatchWorld::~WatchWorld() { watch.reset(); }

void WatchWorld::run(std::function<awaitable<void>()> make) { link.run(std::move(make), std::chrono::seconds(20)); }

void WatchWorld::store(const std::string& key, const nlohmann::json& value) {
    run([&]() -> awaitable<void> { co_await bot::set_meta(*env, key, value); });
}

void WatchWorld::settle() { link.run(pause_a_moment, std::chrono::seconds(5)); }

std::vector<Sent> WatchWorld::sent_since(std::size_t after) const {
    auto all = sent();
    // after is clamped to the count, so a mark past the end gives an empty list rather than a bad
    // iterator.
    return {all.begin() + static_cast<long>(std::min(after, all.size())), all.end()};
}

}  // namespace lumar::testing
