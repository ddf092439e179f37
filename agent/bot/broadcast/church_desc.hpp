// The church's permanent description: the one text under every broadcast, shown and
// replaced with /opisanie, a sample to start from, and its removal. Event loop only.
#pragma once

#include <string>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

inline constexpr std::size_t DESC_MAX = 3000;

// /opisanie and its inline button.
awaitable<void> cmd_church_desc(Env& env, telegram::Context& ctx);
// The new text, awaited after the screen.
awaitable<void> on_church_desc(Env& env, telegram::Context& ctx);
awaitable<void> cb_desc_sample(Env& env, telegram::Context& ctx);
awaitable<void> cb_desc_off(Env& env, telegram::Context& ctx);

// What goes under a new broadcast: the permanent description, else the title and the
// preacher's line. An unreadable description counts as none.
std::string broadcast_description(Env& env, const std::string& title, const std::string& preacher);

}  // namespace lumar::bot
