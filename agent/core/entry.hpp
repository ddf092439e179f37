// The process entry of the agent executable: --selftest, logging, the single-instance
// guard, the watcher for later copies, and the event loop running the start-up sequence.
// Exit codes: 0 normal end, 1 crash, 3 self-test failure, 42 restart wanted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "agent/core/agent_main.hpp"

namespace lumar::core {

// The sequence the loop runs once the lock is held; tests give a stand-in.
using MainSequence = boost::asio::awaitable<void> (*)(AgentContext&);

int run_agent(int argc, char** argv, MainSequence sequence = agent_main);

}  // namespace lumar::core
