// The phone lock in the bot: its state as the dialogs see it, and the answer every
// platform action gives while the platforms are locked. Event loop only.
#pragma once

#include <cstdint>

#include "agent/bot/env.hpp"

namespace lumar::bot {

// The lock's state; false without an agent.
bool lock_on(Env& env);
bool locked(Env& env);
bool lock_opened(Env& env);

// What a platform action answers while locked: a helper hears that only the owner can
// open the platforms; the owner gets the button that opens them.
awaitable<void> lock_refuse(Env& env, std::int64_t chat, std::int64_t user);

}  // namespace lumar::bot
