// The health watch: every half hour all platforms are checked and the owner hears, in
// one message with the fresh keyboard, about each colour that changed in a way worth
// telling since what they were last shown. The check-in's pass is the same pass, so a
// check-in postpones the next one. Event loop; checks and renewals on workers.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "agent/bot/watch/watch.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds HEALTH_EVERY{1800};
inline constexpr std::chrono::seconds HEALTH_TICK{60};

// One health pass under the watch lock: renews the RUTUBE login when it runs out soon,
// checks every platform, tells the owner; gives the statuses.
awaitable<std::map<std::string, std::string>> watch_once(Watch& watch);
// The changes from what the owner was shown, in one message; the platforms told about.
awaitable<std::set<std::string>> tell_changes(Env& env);
awaitable<void> health_loop(Watch& watch);

// Makes the check-in run the watch's pass and RUTUBE's words wait while a pass runs.
void wire_health(Watch& watch);

}  // namespace lumar::bot
