// The way in: /start, letting a helper in by number, the keyboard's own buttons and the
// gate in front of them, the settings screen and "cancel". Event loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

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

// Who holds a right in the chat now: the owner and the helpers.
struct Rights {
    std::optional<std::int64_t> owner{};
    std::set<std::int64_t> helpers{};
};
Rights rights_now(Env& env);
// Forgets the dialogs of the people whose rights differ from `before`: a change of the
// people list leaves everyone else's half-typed dialog where it was.
void forget_dialogs_of_changed(Env& env, const Rights& before);

}  // namespace lumar::bot
