// Undoing a pairing: /unbind with its confirmation, revoking everything at the server,
// and the one place that drops the binding locally (also used when the server no
// longer knows the key). The platform keys always stay. Event loop only.
#pragma once

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// Drops the agent key and what belongs to the pairing; `full` (or shared mode) also the
// owner and helpers. Drops the server client, forgets every dialog.
awaitable<void> drop_binding(Env& env, bool full);

awaitable<void> cmd_unbind(Env& env, telegram::Context& ctx);
awaitable<void> do_unbind(Env& env, telegram::Context& ctx);
// The "do_unbind" button: the master guard while a binding exists.
telegram::Handler unbind_button(Env& env);
// "revoke", "revoke:yes", "revoke:no".
awaitable<void> cb_revoke(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
