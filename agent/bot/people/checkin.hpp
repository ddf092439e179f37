// The check-in with the service's server: every six hours (every 20 s while unpaired),
// at once after a change, and to tell a revoked agent key from a chance refusal of the
// gateway; a revoked key drops the binding here. Event loop; server calls on workers.
#pragma once

#include <chrono>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds CHECKIN_PERIOD{21600};
inline constexpr std::chrono::seconds CHECKIN_IDLE{20};

// For the life of the process.
awaitable<void> checkin_loop(Env& env);
// One pass; nothing without a server client.
awaitable<void> checkin_pass(Env& env);
// The immediate check-in after a change the server should know at once.
awaitable<void> push_state(Env& env);
// The server no longer knows the agent key: drop the binding and say so.
awaitable<void> revoked_by_server(Env& env);
// Starts, unless one runs, the check of what a refusal of the gateway means.
void gw_refused_start(Env& env);

}  // namespace lumar::bot
