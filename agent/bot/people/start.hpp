// The way in: /start, letting a helper in by number, the keyboard's own buttons and the
// gate in front of them, the settings screen and "cancel". Event loop only.
#pragma once

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

awaitable<void> cmd_start(Env& env, telegram::Context& ctx);
awaitable<void> cmd_helper(Env& env, telegram::Context& ctx);
// Keyboard buttons: without an agent key the /start answer, a stranger the refusal.
telegram::Handler button_gate(Env& env, telegram::Handler handler);
awaitable<void> btn_settings(Env& env, telegram::Context& ctx);
awaitable<void> btn_platform(Env& env, telegram::Context& ctx);
awaitable<void> cb_cancel(Env& env, telegram::Context& ctx);

// Forgets every dialog in progress: the rights that began them may have changed.
void forget_dialogs(Env& env);

}  // namespace lumar::bot
