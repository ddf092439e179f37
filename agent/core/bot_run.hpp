// The bot's run on the event loop: the own bot connects and polls until polling ends;
// the shared bot waits for a pairing, connects, polls, and after an unbinding waits
// again in the same process. Also the work done each time the bot reaches Telegram and
// the owner's message line from any thread.
#pragma once

#include "agent/app/context.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/telegram/poller.hpp"

namespace lumar::core {

awaitable<void> _after_connect(bot::Env& env);
awaitable<void> own_run(bot::Env& env, telegram::Poller& poller);
awaitable<void> _shared_run(bot::Env& env, telegram::Poller& poller);

// Sends a plain text to the owner's chat from any thread, through the event loop.
class OwnerLine : public app::OwnerLinePort {
public:
    explicit OwnerLine(bot::Env& env) : env_(env) {}
    void tell(const std::string& text) override;

private:
    bot::Env& env_;
};
// Gives the RUTUBE client its way to call the owner.
void _wire_rutube_alerts(bot::Env& env);

}  // namespace lumar::core
