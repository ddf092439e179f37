// How the agent reacts to the route's events: remembers the working path for the next
// start, tells the tray, opens the settings page when a person must act, and starts
// the gateway-refusal check. Event loop only; holds nothing but the hooks it is given.
#pragma once

#include <functional>
#include <string>

#include "agent/telegram/route.hpp"

namespace lumar::telegram {

// What the reaction needs from the rest of the agent; an absent hook is skipped.
struct RouteHooks {
    // Stores the path name as the vault meta value "tg_route".
    std::function<void(const std::string&)> remember_path{};
    std::function<void(const std::string&)> tray_notice{};
    std::function<void()> refresh_tray{};
    // Opens the settings page, at most once per run.
    std::function<void()> open_settings_once{};
    // Shared mode: tells a revoked agent key from a chance refusal.
    std::function<void()> check_refusal{};
};

// "direct", "relay" or "custom".
const char* mode_name(RouteMode mode);

// The route's change callback.
void on_route_change(Route& route, RouteEvent event, const RouteHooks& hooks);

}  // namespace lumar::telegram
