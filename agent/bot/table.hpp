// The bot's handler table: every command, keyboard button, dialog step and button press
// with its guard, in the order the dispatcher tries them. Called once at start-up.
#pragma once

#include "agent/bot/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

void register_handlers(telegram::Dispatcher& dispatcher, Env& env);

}  // namespace lumar::bot
