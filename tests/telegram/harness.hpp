// The Telegram link wired for tests: an event loop of the test's own, worker pools, a
// route with a fake clock and a recording sleep, the routed transport and the bot.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/base/clock.hpp"
#include "agent/telegram/bot.hpp"
#include "agent/telegram/route.hpp"
#include "agent/telegram/routed_session.hpp"

namespace lumar::testing {

// Runs the coroutine on `io` until it ends or the limit passes; rethrows its failure.
void run_on(boost::asio::io_context& io, std::function<awaitable<void>()> make,
            std::chrono::milliseconds limit = std::chrono::seconds(20));

struct Link {
    explicit Link(telegram::RouteOptions options, telegram::RoutedSessionOptions session_options = {});
    ~Link();

    boost::asio::io_context io;
    FakeClock clock;
    // Every wait the route and the transport asked for, in order; they return at once
    // after moving the fake clock.
    std::vector<std::chrono::seconds> sleeps;
    // Called after each recorded wait; may change the world or throw to end the caller.
    std::function<void()> on_sleep;
    asio::thread_pool workers{2};
    asio::thread_pool long_workers{2};
    std::unique_ptr<telegram::Route> route;
    std::unique_ptr<telegram::RoutedSession> session;
    std::unique_ptr<telegram::Bot> bot;
    std::vector<telegram::RouteEvent> events;

    void run(std::function<awaitable<void>()> make, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        run_on(io, std::move(make), limit);
    }
    // Lets the loop run (polls, background jobs) until `done` or the limit; `done`'s last answer.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
};

}  // namespace lumar::testing
