// The plan screen: every part in order with its mark and platform lines, and the buttons
// that act on the plan (next part, reconnect, delete, one more part). Event loop only.
#pragma once

#include <optional>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

struct PlanScreen {
    std::string text{};
    std::optional<telegram::InlineKeyboard> keyboard{};
};

PlanScreen plan_screen(Env& env);
// "/plan": the screen as plain text.
awaitable<void> cmd_plan(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
