// The one way the agent ends on purpose. _exit_agent may be called from any thread, acts
// once, runs the registered exit actions in order (the login window first, then the
// relay), stops every child still running, and ends the process within EXIT_LIMIT even
// when a thread is stuck.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace lumar::core {

// Long enough for the relay's own stop at its longest (its lock wait, the receiver's
// grace and the kill after it, closing the recording segment, the watch thread's end):
// cut short, the last recording segment stays open and the relay's warnings unwritten.
inline constexpr std::chrono::seconds EXIT_LIMIT{15};
inline constexpr std::chrono::seconds LOGIN_WAIT_LIMIT{600};

// Adds an action run at exit; a failure logs `failure_text` with the error kind.
// Actions are registered during start-up.
void add_exit_action(std::string failure_text, std::function<void()> action);

[[noreturn]] void _exit_agent(int code);

// Exits with 42 once no RUTUBE login runs (`login_running`), waiting at most `limit`
// (default: the login window's own limit plus a minute). Call it from a non-loop thread.
[[noreturn]] void _restart_when_free(std::optional<std::chrono::seconds> limit,
                                     const std::function<bool()>& login_running);

}  // namespace lumar::core
