// The persistent keyboard under the owner's and helpers' chats: its rows, its platform
// colours from the stored health, the middleware that puts fresh colours on every plain
// message to them and remembers what was shown, the one-time announcement of a new
// layout, and the settings screen. Event loop only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/telegram/bot.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

inline constexpr int KB_LAYOUT = 2;
inline constexpr const char* KB_SHOWN = "kb_shown";
inline constexpr const char* BUTTONS_SHOWN = "buttons_shown";

// The reply keyboard for these colours; the unlock row while the lock is locked in shared mode.
telegram::ReplyKeyboard kb(const HealthMap& health, bool unlock_row, bool settings = true);
// The colours the keyboard shows now: all off without an agent, locked while the lock is.
HealthMap kb_health(Env& env);
// The colours the owner was last shown.
std::map<std::string, Health> shown(Env& env);
awaitable<void> note_shown(Env& env, const HealthMap& health);
// Which platform a keyboard text names, whatever its colour; nullopt for a plain word.
std::optional<std::string> plat_button(std::string_view text);

// Chats that carry the keyboard: the owner's or a helper's, while an agent key exists.
bool kb_chat(Env& env, std::int64_t chat);
// A helper's chat in shared mode: no settings or unlock buttons there.
bool helper_chat(Env& env, std::int64_t chat);

// The fresh-keyboard middleware for the bot object.
telegram::Bot::Middleware fresh_keyboard(Env& env);

// Shows the current layout once to the owner; true when it sent.
awaitable<bool> announce_buttons(Env& env);

// The settings screen.
std::string settings_text(Env& env);
telegram::InlineKeyboard settings_kb(Env& env);

// The RUTUBE login window button (`rtl:go`), and under it the manual way (`rtl:manual`);
// the setup, the watch and the phone lock show them, the login window's room answers them.
telegram::InlineKeyboard rt_login_kb(bool again, bool manual);
telegram::InlineKeyboard rt_manual_kb();

}  // namespace lumar::bot
