// RUTUBE right after the phone lock opens: while locked no renewal can run, so after a
// week the login may be near its end or gone. The renewal runs at once, with RUTUBE's
// own calls for the owner held back meanwhile; only a login that was already gone and
// could not be renewed is told, in one message. Event loop only.
#pragma once

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// RUTUBE's words for the owner pass through the lock from here on, so that it can hold
// them back while it renews. Called once at start-up, after the words have their way to
// the owner and before the watch takes them over.
void lock_wire_rutube(Env& env);

// Renews the RUTUBE login when it runs out within the renewal margin; the caller holds
// the busy counter, so the new pair goes under the lock's key before it closes.
awaitable<void> rt_after_open(Env& env);

}  // namespace lumar::bot
