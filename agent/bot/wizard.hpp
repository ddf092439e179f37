// The new-broadcast wizard: title, preacher, time, cover, confirmation, and the creation
// on every bound platform. Event loop only.
#pragma once

#include "agent/bot/env.hpp"

namespace lumar::bot {

// Creates the broadcast the conversation's data describe (title, preacher, `when`,
// cover, `plan_group`) and answers in the update's chat; the conversation is cleared
// before any platform call, so a second press creates nothing.
awaitable<void> do_create(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
