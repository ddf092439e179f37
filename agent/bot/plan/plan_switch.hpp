// Moving the relay from part to part: the switch itself (connect the part, release the
// previous one, hand the keys to the relay, tell the owner), the timer that switches by
// the clock while no stream flows, and the relay's hook that switches before an arriving
// stream reaches the pushers. Event loop, except the hook, which runs on the relay's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// Switches to the part (or catches up its unconnected platforms when it is already the
// current one). The caller holds the plan lock.
awaitable<void> plan_switch(Env& env, std::string target_id, std::optional<std::int64_t> chat, bool live,
                            bool by_hand);
// Whether a stream reaches the relay now (asked on a worker); false without a relay.
awaitable<bool> plan_stream_live(Env& env);
// One pass of the timer; `starting` when a stream is just arriving and no pusher runs yet.
awaitable<void> plan_tick(Env& env, bool starting);
// Every PLAN_TICK, one tick, for the life of the process.
awaitable<void> plan_loop(Env& env);
// The relay's `before_live`: a starting tick when a part is due, waited for at most the
// hook's limit.
std::function<void()> plan_before_live(Env& env);

}  // namespace lumar::bot
