// The one-time catcher of a sign-in's redirect: a tiny HTTP server on 127.0.0.1 and ::1
// (the redirect names localhost, which a browser may take for either) that waits for the
// browser to come back with `code` (or `error`) and the right `state`, then closes.
// Blocking: run it on a thread of its own; `stop` may be set from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace lumar::net {

struct CatchOptions {
    std::uint16_t port = 8765;
    std::chrono::milliseconds wait{600'000};
    // A port still held by a program that is closing gets this long, tried every step.
    std::chrono::milliseconds bind_wait{3'000};
    std::chrono::milliseconds bind_step{200};
    // Called on the catcher's thread once the port is held, so that a sign-in address is
    // handed out only when its answer can be caught.
    std::function<void()> bound{};
};

// `code` with an empty `error`, or an `error`: "busy", "timeout", "stopped", or the
// sign-in's own refusal (such as "access_denied").
struct Caught {
    std::string code{};
    std::string error{};
};

// Only an answer whose `state` passes `state_ok` ends the wait; any other request (the
// browser asking for an icon, a forged or stale answer) is turned away and the wait goes on.
Caught catch_redirect(const CatchOptions& options, const std::atomic<bool>& stop,
                      const std::function<bool(const std::string& state)>& state_ok);

}  // namespace lumar::net
