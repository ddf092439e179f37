// The local settings page's server: plain HTTP on 127.0.0.1 only, answering only requests
// that carry the one-time secret of the address it hands out, and stopping by itself after
// a quarter of an hour without one. One object per process; every member may be called
// from any thread (not from an agent function the page is running). It owns its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "agent/base/clock.hpp"
#include "agent/base/errors.hpp"
#include "agent/local/page_context.hpp"

namespace lumar::local {

inline constexpr int PORT = 8766;
inline constexpr std::chrono::seconds IDLE_STOP{900};
inline constexpr std::chrono::seconds IDLE_CHECK{5};
// From a connection's accept to the last byte of its request: a client slower than this
// (a stuck or hostile local program) gives its serving thread back.
inline constexpr std::chrono::seconds REQUEST_LIMIT{10};
// The host of the only sign-in address the page may offer as a link.
inline constexpr const char* LOGIN_HOST = "accounts.google.com";

struct SettingsPageOptions {
    int port = PORT;  // 0 takes any free port
    std::chrono::milliseconds idle_stop = IDLE_STOP;
    std::chrono::milliseconds idle_check = IDLE_CHECK;
    std::chrono::milliseconds request_limit = REQUEST_LIMIT;
    std::shared_ptr<const Clock> clock{};  // default: the system clock
    std::string login_host = LOGIN_HOST;
};

// The page's port could not be bound; no address exists then.
class PageBindError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "OSError"; }
};

class SettingsPage {
public:
    explicit SettingsPage(SettingsPageOptions options = {});
    ~SettingsPage();
    SettingsPage(const SettingsPage&) = delete;
    SettingsPage& operator=(const SettingsPage&) = delete;

    // Keeps the agent's functions and counts now as the last request. A running server
    // keeps its address; otherwise a new secret is made and the port bound (PageBindError
    // when it cannot be). Returns "http://127.0.0.1:PORT/?k=SECRET", which must not be logged.
    std::string start(PageContext context);
    // Shuts the server down and waits for its threads; nothing when it is not running.
    void stop();
    // The page's address while the server runs, else empty.
    std::string url() const;

private:
    struct Serving;

    void serve(Serving& serving);
    void watch_idle(Serving& serving);
    void touch();
    std::shared_ptr<const PageContext> context() const;
    static void finish(std::unique_ptr<Serving> serving);

    SettingsPageOptions options_;
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;  // start, stop and url
    std::unique_ptr<Serving> serving_;
    mutable std::mutex context_mutex_;
    std::shared_ptr<const PageContext> context_;
    std::atomic<MonoTime::rep> last_request_{0};
    std::mutex calls_;  // the agent's functions are called one request at a time
};

}  // namespace lumar::local
