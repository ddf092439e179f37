// Live checks of the platforms and the screens that show them: the status screen, the
// platform card with its one action, and the "sts:" buttons. Checks run on workers;
// everything else on the event loop.
#pragma once

#include <map>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// Checks every platform, stores the snapshot, refreshes the tray; gives the statuses.
awaitable<std::map<std::string, std::string>> check_statuses(Env& env);
// The same, as the keyboard's health.
awaitable<HealthMap> check_all(Env& env);
// One platform alone, so that looking at RUTUBE never waits for Google.
awaitable<Health> check_one(Env& env, std::string platform);

// What the screens say beyond the health, from the vault, the relay and the clients.
awaitable<Facts> gather_facts(Env& env, bool with_rutube_until);

awaitable<void> cmd_status(Env& env, telegram::Context& ctx);
awaitable<void> platform_card(Env& env, telegram::Context& ctx, std::string platform);
awaitable<void> cb_status(Env& env, telegram::Context& ctx);
awaitable<void> cmd_settings(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
