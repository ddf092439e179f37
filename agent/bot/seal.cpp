/*
 * seal_ask here sends NOT_YET, after the lead when there is one, and always reports that no button
 * went out.
 */
#include "agent/bot/seal.hpp"

#include "agent/bot/say.hpp"
#include "agent/bot/texts.hpp"

namespace lumar::bot {

awaitable<bool> seal_ask(Env& env, std::int64_t chat, std::string, telegram::Conversation*, std::string lead) {
    co_await say(env, chat, lead.empty() ? std::string(NOT_YET) : lead + "\n\n" + NOT_YET, plain());
    co_return false;
}

}  // namespace lumar::bot
