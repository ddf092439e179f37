// The OBS push key record (platform title and full push address, written when no relay
// exists in shared mode and shown by the settings page): behind the phone lock while it
// is on, else plain vault meta. Blocking (vault writes): workers or the page's thread.
#pragma once

#include <nlohmann/json.hpp>

#include "agent/app/context.hpp"

namespace lumar::app {

inline constexpr const char* OBS_KEY = "obs_key";

// Throws VaultLocked while the lock is on and locked.
void _obs_key_put(AgentContext& ctx, const nlohmann::json& value);
// Null without an agent, or while the lock keeps it closed.
nlohmann::json _obs_key_get(AgentContext& ctx);

}  // namespace lumar::app
