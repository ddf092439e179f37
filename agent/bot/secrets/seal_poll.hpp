// The poll of sealed input: takes envelopes from the server, opens those made for an
// input this agent opened, hands the values to the dialog of their kind and
// acknowledges them. Event loop only; server calls and opening on workers.
#pragma once

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// Starts the poll unless one runs; `resume` asks once at once and keeps asking for a
// while even with no input open here.
void seal_poll_start(Env& env, bool resume);

// Handles one envelope the server gave ({code, kind, box}).
awaitable<void> seal_got(Env& env, json answer);

}  // namespace lumar::bot
