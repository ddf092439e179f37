// The RUTUBE login window in the bot: the buttons that open it on this computer or switch
// to the manual way, the background run that reports the window's progress and hands a
// proven login to the setup, and the clean-up at start. Event loop only unless marked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/bot/core/env.hpp"
#include "agent/platforms/rutube_login.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

// A login window runs now (the setup dialogs and the updater wait for it). Any thread.
bool rt_login_running(Env& env);

// The `rtl:` buttons, behind the master guard.
awaitable<void> cb_rt_login(Env& env, telegram::Context& ctx);
// Opens the window for the person in that chat unless one runs already.
awaitable<void> rt_login_start(Env& env, std::int64_t chat, std::int64_t user);

// Forgets RUTUBE's refused renewals, so a fresh login may renew at once. Blocking.
void rt_forget_failures(const app::AgentContext& ctx);
// What to say after the setup broke on a login the window had proven: whether it was
// saved all the same decides the text and whether the login button comes with it.
std::pair<std::string, std::optional<telegram::InlineKeyboard>> rt_after_crash(Env& env,
                                                                               const platforms::RutubeCookies& cookies);

// At start-up, on a worker thread: closes a window a killed agent left open, and with the
// phone lock on deletes the window's profile.
void rt_sweep(app::AgentContext& ctx);

}  // namespace lumar::bot
