// The RUTUBE login window in the bot: the buttons that open it on this computer, and
// whether a login is running now. Event loop only.
#pragma once

#include "agent/bot/env.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

// The login window button (`rtl:go`), and under it the manual way (`rtl:manual`).
telegram::InlineKeyboard rt_login_kb(bool again, bool manual);
// A login window runs now (the setup dialogs and the updater wait for it).
bool rt_login_running(Env& env);

}  // namespace lumar::bot
