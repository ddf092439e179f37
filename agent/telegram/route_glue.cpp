/*
 * Turns each route event into the agent's reactions through the optional hooks. While the route is
 * alive it records the current mode name. Shared mode only checks refusals and warns of an outage.
 * The other mode picks one of three down notices or the bad-key notice. Every path ends by
 * refreshing the tray.
 */
#include "agent/telegram/route_glue.hpp"

#include "agent/telegram/texts.hpp"

namespace lumar::telegram {

namespace {

// An empty std::function member of RouteHooks makes the call a no-op.
template <class F, class... A>
void call(const F& hook, A&&... args) {
    if (hook) hook(std::forward<A>(args)...);
}

}  // namespace

const char* mode_name(RouteMode mode) {
    switch (mode) {
        case RouteMode::direct: return "direct";
        case RouteMode::relay: return "relay";
        // Custom falls out of the switch to the final return, which also catches any value outside
        // the enum.
        case RouteMode::custom: break;
    }
    return "custom";
}

void on_route_change(Route& route, RouteEvent event, const RouteHooks& hooks) {
    // Runs on every event, not only up, so the stored name follows a switch made while alive; a
    // failing store is ignored.
    if (route.alive() == true && hooks.remember_path) {
        // Only a speed-up for the next start; a vault that cannot write now changes nothing.
        try {
            hooks.remember_path(mode_name(route.mode()));
        } catch (const std::exception&) {
        }
    }
    // The early return means bad_token and the pairing notices never reach shared mode.
    if (route.shared()) {
        if (event == RouteEvent::unbound) call(hooks.check_refusal);
        if (event == RouteEvent::down && !route.refused()) call(hooks.tray_notice, std::string(NOTICE_SHARED_DOWN));
        call(hooks.refresh_tray);
        return;
    }
    if (event == RouteEvent::down) {
        if (route.refused() && !route.paired()) {
            call(hooks.tray_notice, std::string(NOTICE_DOWN_NOT_PAIRED));
            call(hooks.open_settings_once);
        } else if (route.refused()) {
            call(hooks.tray_notice, std::string(NOTICE_DOWN_REFUSED));
        } else {
            call(hooks.tray_notice, std::string(NOTICE_DOWN));
        }
    }
    if (event == RouteEvent::bad_token) {
        call(hooks.tray_notice, std::string(NOTICE_BAD_TOKEN));
        call(hooks.open_settings_once);
    }
    call(hooks.refresh_tray);
}

}  // namespace lumar::telegram
