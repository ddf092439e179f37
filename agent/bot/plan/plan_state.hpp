// What the plan in the bot keeps besides the stored plan: the one lock every plan change
// takes, the last time a stream was seen, the clients it connects, and the helpers that
// read the clock, the wizard's time, the vault and the part covers. The lock is for the
// event loop; the seen time and the clients may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/plan/parts.hpp"
#include "agent/platforms/platform.hpp"

namespace lumar::bot {

// Period of the plan timer.
inline constexpr std::chrono::seconds PLAN_TICK{60};
// Longest time the relay's hook waits for a switch before the pushers start.
inline constexpr std::chrono::seconds PLAN_HOOK_WAIT{20};
// Pause of the pushers when switching during a stream, so the platforms see an end and a start.
inline constexpr double PLAN_BOUNCE = 30;

struct PlanState {
    explicit PlanState(asio::any_io_executor ex) : lock(ex) {}
    AsyncMutex lock;
    // Wall seconds of the last stream seen; below zero until read from the vault.
    std::atomic<double> seen{-1};
    // The clients the plan connects; empty: the agent's bound clients.
    std::function<platforms::PlatformMap()> clients;
    std::chrono::milliseconds hook_wait = PLAN_HOOK_WAIT;
};

// Made on first use, from any thread.
PlanState& plan_state(Env& env);
double plan_now(Env& env);
double plan_last_seen(Env& env);
platforms::PlatformMap plan_clients(Env& env);

// The wizard's `when`: wall seconds, or a local date-time text ("2027-01-15T10:00").
std::optional<double> when_of_data(const json& data);
// A local date-time text for the wizard's data.
std::string local_text(double when);

// The stored plan (the vault answers from memory; loop or any thread).
json plan_load(Env& env);
// One read-modify-write of the stored plan on a worker; the change runs under the vault lock.
awaitable<void> plan_change(Env& env, std::function<void(json& plan)> change);
// Replaces the platform records of these parts in the stored plan.
std::function<void(json& plan)> merge_plats(std::vector<json> parts);
// Stores what the platforms renewed (tokens, cookies) back into the vault.
void persist_logins(Env& env);

// The part's own cover copy in the home's `plan` folder; empty when there is none.
std::string copy_cover(const std::filesystem::path& home, const std::string& id, const std::string& cover);
// Deletes the cover copies of these parts; only files named by a valid id in that folder.
void drop_covers(const std::filesystem::path& home, const std::vector<json>& parts);

// Platform titles for people: "YouTube", "RUTUBE", "VK".
std::string plat_title(const std::string& platform);

}  // namespace lumar::bot
