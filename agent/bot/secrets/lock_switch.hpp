// The phone lock's transitions as the dialogs run them: each holds the busy counter,
// does the lock's blocking work on a worker, moves the relay's keys along, refreshes
// the agent and says the outcome. Event loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/secrets/crypto.hpp"

namespace lumar::bot {

// The answer of a transition: the text for people and whether it goes with the main keyboard.
struct LockOutcome {
    std::string text{};
    bool keyboard = true;
};

awaitable<LockOutcome> lock_enable(Env& env, secrets::SecretBytes key);
awaitable<LockOutcome> lock_open(Env& env, secrets::SecretBytes key);
awaitable<LockOutcome> lock_disable(Env& env);
// Opens with the key from the recovery code and switches off.
awaitable<LockOutcome> lock_recover(Env& env, secrets::SecretBytes key);
// Throws the locked secrets away and switches off.
awaitable<LockOutcome> lock_forget(Env& env);
// Locks again when its time is up; false while platform work holds it open.
awaitable<bool> lock_close(Env& env);

// The self-locking time as HH:MM on this computer's clock.
std::string lock_until(Env& env);

}  // namespace lumar::bot
