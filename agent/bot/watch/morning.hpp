// The morning check: on Friday and Saturday mornings, local time, everything a service
// needs is looked at once and the owner gets one list of what is wrong, or nothing when
// all is well. Event loop; checks on workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "agent/bot/core/health.hpp"
#include "agent/bot/watch/watch.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds MORNING_WINDOW{14400};
inline constexpr std::chrono::seconds MORNING_TICK{60};
inline constexpr std::uintmax_t DISK_MIN = 3221225472;
inline constexpr const char* MORNING_DONE = "morning_done";

// Today's date ("2026-12-18") when the check is due at this local time, given the date
// last checked; nullopt otherwise.
std::optional<std::string> morning_due(const std::tm& local, const nlohmann::json& done);

// What needs attention before the service, in order.
std::vector<std::string> morning_items(Watch& watch, const HealthMap& health, const std::tm& local);

// Runs the check when it is due; true when it ran.
awaitable<bool> morning_check(Watch& watch);
awaitable<void> morning_loop(Watch& watch);

}  // namespace lumar::bot
