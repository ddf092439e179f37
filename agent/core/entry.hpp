// The process entry of the agent executable: --selftest, logging, the single-instance
// guard, the watcher for later copies, and the event loop running the start-up sequence.
// Exit codes: 0 normal end, 1 crash, 3 self-test failure, 42 restart wanted.
#pragma once

namespace lumar::core {

int run_agent(int argc, char** argv);

}  // namespace lumar::core
