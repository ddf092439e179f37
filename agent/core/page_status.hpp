// What the settings page shows of the agent (its status map) and the agent functions
// it may call, as the page's context. The page calls these on its own thread; the
// status is read on the event loop, where the route and the bot live.
#pragma once

#include <nlohmann/json.hpp>

#include "agent/app/context.hpp"
#include "agent/local/page_context.hpp"

namespace lumar::core {

// The status map; any thread but the event loop's, which it waits on for the part kept
// in the bot's memory, while records, the relay and the broadcast are read on the caller's.
nlohmann::json _settings_status(app::AgentContext& ctx);
// The part of the status map read on the event loop's thread.
nlohmann::json status_now(app::AgentContext& ctx);

local::PageContext _settings_ctx(app::AgentContext& ctx);

}  // namespace lumar::core
