// Who may do what: the owner, helpers (in shared mode without the master actions) and
// strangers; the refusals; and the guards put in front of handlers and of the steps of
// a dialog whose rights may have gone since it began. Event loop only.
#pragma once

#include <cstdint>

#include "agent/bot/core/env.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// The owner or a helper; false without an agent or a stored owner.
bool is_owner(Env& env, std::int64_t user_id);
// A helper in shared mode, who may run broadcasts but not the master actions.
bool only_helper(Env& env, std::int64_t user_id);
// The owner, or in own-bot mode also a helper.
bool is_master(Env& env, std::int64_t user_id);
std::int64_t user_of(const telegram::Context& ctx);

// The stranger's refusal, in the chat of the update.
awaitable<void> deny(Env& env, telegram::Context& ctx);
// The shared-mode helper's refusal of a master action.
awaitable<void> helper_no(Env& env, telegram::Context& ctx);

telegram::Handler owner_only(Env& env, telegram::Handler handler);
telegram::Handler master_only(Env& env, telegram::Handler handler);
// Button guards: answer the press first, so the button stops spinning before long work.
telegram::Handler cb_owner(Env& env, telegram::Handler handler);
telegram::Handler cb_master(Env& env, telegram::Handler handler);
// A dialog step: runs only while the person still has the rights of the dialog that set
// the state; otherwise the state is forgotten and the person refused.
telegram::Handler in_dialog(Env& env, State state, telegram::Handler handler);

}  // namespace lumar::bot
