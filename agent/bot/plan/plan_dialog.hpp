// The plan's buttons and its one question: show, keep, add a part and ask its time,
// switch to the next part (asking first during a stream), reconnect the current part,
// delete a part made in advance. Event loop only.
#pragma once

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// "plan:{kind}:{part id}"; the press is answered and the rights checked before.
awaitable<void> cb_plan(Env& env, telegram::Context& ctx);
// The answer to the new part's start time.
awaitable<void> plan_part_when(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
