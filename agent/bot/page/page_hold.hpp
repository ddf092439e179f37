// Stopping one platform's stream from the settings page until the end of the broadcast,
// and letting it go again. Called on the page's thread: it asks only the relay, which any
// thread may call, and tells the owner through the notifier that works from any thread.
#pragma once

#include <string>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// The text for the page; a refusal is a UserError whose text the page shows.
std::string hold_from_page(Env& env, const std::string& name, bool stop);

}  // namespace lumar::bot
