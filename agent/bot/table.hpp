// The bot put together: the ports that each room implements for the rooms below it, and
// the handler table, every command, keyboard button, dialog step and button press with
// its guard in the order the dispatcher tries them. One per environment, made at start-up
// right after it; the ports it sets on the environment live exactly as long as it does.
#pragma once

#include "agent/bot/broadcast/wizard.hpp"
#include "agent/bot/connect/setup.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

class Rooms {
public:
    Rooms(telegram::Dispatcher& dispatcher, Env& env);
    ~Rooms();
    Rooms(const Rooms&) = delete;
    Rooms& operator=(const Rooms&) = delete;

private:
    Env& env_;
    SealKeys seal_keys_;
    SetupRoom setup_;
    WizardCreation creation_;
};

}  // namespace lumar::bot
