/*
 * Answers a create request in the update's chat with the NOT_YET text and creates nothing.
 */
#include "agent/bot/wizard.hpp"

#include "agent/bot/say.hpp"
#include "agent/bot/texts.hpp"

namespace lumar::bot {

awaitable<void> do_create(Env& env, telegram::Context& ctx) { co_await reply(env, ctx, NOT_YET, plain()); }

}  // namespace lumar::bot
