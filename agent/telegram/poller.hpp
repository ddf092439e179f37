// Long polling of getUpdates: hands every update once to the dispatcher, keeps the
// offset across restarts of polling, confirms it to Telegram on a clean stop, and
// never ends by itself. run() on the event loop; stop() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "agent/base/async.hpp"
#include "agent/base/clock.hpp"
#include "agent/telegram/bot.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::telegram {

inline constexpr std::chrono::seconds POLL_TIME{10};

struct PollerOptions {
    std::chrono::seconds poll_time = POLL_TIME;
    // Pause after a failed poll, doubled up to `max_pause` while failures go on.
    std::chrono::milliseconds pause{1'000};
    std::chrono::milliseconds max_pause{5'000};
    // Longest wait for the confirming request on stop.
    std::chrono::milliseconds confirm_limit{5'000};
    // A failing poll is logged when the trouble starts and then at most this often:
    // polls fail every few seconds for as long as the connection is down.
    std::chrono::minutes trouble_every{20};
    // Default: the system clock.
    std::shared_ptr<Clock> clock;
};

class Poller {
public:
    Poller(asio::any_io_executor loop, Bot& bot, Dispatcher& dispatcher, PollerOptions options = {});

    // Polls until stop(); returns within a second of it, even in the middle of a poll.
    // A stop() that came before run() ends that run at once; the run after it polls again.
    awaitable<void> run();
    // Any thread.
    void stop();
    // The next update id to ask for.
    std::int64_t offset() const { return offset_; }

private:
    awaitable<void> poll_once();
    awaitable<void> confirm();

    Bot& bot_;
    Dispatcher& dispatcher_;
    PollerOptions options_;
    AsyncEvent stop_event_;
    std::atomic<bool> stopping_{false};
    std::int64_t offset_ = 0;
    std::chrono::milliseconds pause_;
    std::shared_ptr<Clock> clock_;
    std::optional<MonoTime> trouble_told_;  // while polls fail: when it was last logged
};

}  // namespace lumar::telegram
