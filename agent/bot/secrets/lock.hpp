// The phone lock in the bot: its state as the dialogs see it, the answer every platform
// action gives while the platforms are locked, the owner's dialogs that switch it on,
// open it and switch it off, the loop that locks it again, and the settings page's
// recovery and reset. Event loop only, except where a function says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/bot/core/lock_state.hpp"
#include "agent/bot/secrets/seal.hpp"

namespace lumar::bot {

// What a platform action answers while locked: a helper hears that only the owner can
// open the platforms; the owner gets the button that opens them.
awaitable<void> lock_refuse(Env& env, std::int64_t chat, std::int64_t user);

// Sends the lead with the button that opens the lock from the phone (a fresh input of
// the lock's page); false when it did not go out (a failure to open the page is told).
awaitable<bool> lock_offer(Env& env, std::int64_t chat, std::string lead, bool recover);

// "🔓 Открыть на эфир" and the lock's inline buttons (lock:menu, lock:recover).
awaitable<void> btn_unlock(Env& env, telegram::Context& ctx);
awaitable<void> cb_lock(Env& env, telegram::Context& ctx);

// Applies an opened envelope of a lock kind: the phone's key, or a recovery code.
awaitable<void> lock_apply(Env& env, SealEntry entry, json fields);

// One round of the lock loop: closes an opened lock whose time is up; true when it closed.
awaitable<bool> lock_tick(Env& env);
awaitable<void> lock_loop(Env& env);

// While the lock is on, the relay hands its rows to the lock instead of writing files.
void lock_relay_sealed(app::AgentContext& ctx);

// The settings page's recovery code and reset; the page's thread. Throw UserError with
// a text for people.
std::string lock_recover_from_page(Env& env, const std::string& code);
std::string lock_reset_from_page(Env& env);

}  // namespace lumar::bot
