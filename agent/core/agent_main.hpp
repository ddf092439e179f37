// The agent's start-up sequence and run, on the event loop's thread: the bot-key form
// check, the components in their fixed order, the background loops and the bot's run.
// Also the settings-page actions that the tray, the watcher and timers call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agent/app/context.hpp"

namespace lumar::core {

using app::Agent;
using app::AgentContext;
using app::AgentOptions;

boost::asio::awaitable<void> agent_main(AgentContext& ctx);

// Opens the local settings page in the browser. Any thread; nothing in cloud mode.
void _open_settings(AgentContext& ctx);

// Opens the settings page once per run, half a second later, on a short-lived thread.
void _show_settings_once(AgentContext& ctx);

// Waits forever with the tray and the settings page only (a malformed bot key).
boost::asio::awaitable<void> _wait_for_new_key(AgentContext& ctx, std::string state, std::string note);

}  // namespace lumar::core
