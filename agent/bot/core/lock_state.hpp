// The phone lock's state as every dialog sees it: on, closed, or open for a broadcast.
// Reads the lock's snapshot and never waits on the vault; a lock that cannot be asked,
// or no agent at all, counts as no lock. Event loop and worker threads alike.
#pragma once

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

bool lock_on(Env& env);
bool locked(Env& env);
bool lock_opened(Env& env);

}  // namespace lumar::bot
