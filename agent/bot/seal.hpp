// Sealed input: in shared mode a secret is never typed into the chat, which passes
// through the service's server; the person gets a button to a page that encrypts the
// values for this computer, and the agent collects and opens the envelope. Event loop only.
#pragma once

#include <cstdint>
#include <string>

#include "agent/bot/env.hpp"

namespace lumar::bot {

// Sends the person to the sealed input page for a secret of the given kind, with the
// lead before the bot's own words; `conversation` is the dialog the values belong to, or
// null. True when the button was sent; otherwise the person has been told why not.
awaitable<bool> seal_ask(Env& env, std::int64_t chat, std::string kind, telegram::Conversation* conversation,
                         std::string lead);

}  // namespace lumar::bot
