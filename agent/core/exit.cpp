#include "agent/core/exit.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/os/process.hpp"
#include "agent/relay/constants.hpp"

namespace lumar::core {

namespace {

constexpr std::chrono::seconds CHILD_GRACE{3};

// os::stop_all waits this long for a child it has killed.
constexpr double KILL_REAP = 2.0;
static_assert(relay::LOCK_WAIT + relay::RECEIVER_GRACE + KILL_REAP + relay::WATCH_JOIN_WAIT + 1.0 <= EXIT_LIMIT.count(),
              "the exit limit must leave room for the relay's stop");

struct ExitAction {
    std::string failure_text;
    std::function<void()> action;
};

std::mutex actions_mutex;
std::vector<ExitAction> actions;

void run_actions() {
    std::vector<ExitAction> todo;
    {
        std::lock_guard lock(actions_mutex);
        todo = actions;
    }
    for (const auto& a : todo) {
        try {
            a.action();
        } catch (const std::exception& e) {
            log::warning(log::ROOT, fmt::runtime(a.failure_text), error_kind(e));
        }
    }
    os::stop_all(os::live_children(), CHILD_GRACE);
}

}  // namespace

void add_exit_action(std::string failure_text, std::function<void()> action) {
    std::lock_guard lock(actions_mutex);
    actions.push_back({std::move(failure_text), std::move(action)});
}

void _exit_agent(int code) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) {
        // Another thread is already ending the process.
        for (;;) ::pause();
    }
    std::thread([code] {
        run_actions();
        log::flush();
        ::_exit(code);
    }).detach();
    // Every log line is flushed as it is written, so nothing is lost when a stuck
    // action makes us end without the clean-up.
    std::this_thread::sleep_for(EXIT_LIMIT);
    ::_exit(code);
}

void _restart_when_free(std::optional<std::chrono::seconds> limit, const std::function<bool()>& login_running) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(LOGIN_WAIT_LIMIT + std::chrono::seconds(60));
    while (login_running && login_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    _exit_agent(42);
}

}  // namespace lumar::core
