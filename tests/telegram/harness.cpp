#include "tests/telegram/harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace lumar::testing {

void run_on(boost::asio::io_context& io, std::function<awaitable<void>()> make, std::chrono::milliseconds limit) {
    std::exception_ptr failure;
    bool done = false;
    // The coroutine may wait on a pool of its own while nothing else is queued here; the
    // guard keeps the loop from stopping and then missing that pool's answer.
    auto busy = boost::asio::make_work_guard(io);
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) {
        // Work left over from an earlier run (a pool job finishing after it) may run the
        // count of outstanding work down to nothing, which stops the loop; a stopped loop
        // runs no handler at all, so this coroutine would never even start.
        if (io.stopped()) io.restart();
        io.run_one_for(std::chrono::milliseconds(20));
    }
    busy.reset();
    io.restart();
    if (failure) std::rethrow_exception(failure);
    if (!done) throw std::runtime_error("coroutine did not finish in time");
}

Link::Link(telegram::RouteOptions options, telegram::RoutedSessionOptions session_options) {
    options.clock = &clock;
    auto sleep = [this](std::chrono::seconds d) -> awaitable<void> {
        sleeps.push_back(d);
        clock.advance(d);
        if (on_sleep) on_sleep();
        co_return;
    };
    options.sleep = sleep;
    if (!session_options.sleep) session_options.sleep = sleep;
    auto outer = options.on_change;
    options.on_change = [this, outer](telegram::Route& r, telegram::RouteEvent e) {
        events.push_back(e);
        if (outer) outer(r, e);
    };
    route = std::make_unique<telegram::Route>(io.get_executor(), &workers, net::Client(), std::move(options));
    session = std::make_unique<telegram::RoutedSession>(*route, workers, long_workers, std::move(session_options));
    bot = std::make_unique<telegram::Bot>(*session, telegram::BotOptions{.poll_slack = std::chrono::seconds(2)});
}

namespace {

// A plain function: GCC 12 frees a capturing lambda made inside a coroutine body twice.
awaitable<void> poll_until(const std::function<bool()>& done, bool& reached, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!(reached = done()) && std::chrono::steady_clock::now() < until)
        co_await sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

bool Link::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool reached = false;
    run([&] { return poll_until(done, reached, limit); }, limit + std::chrono::seconds(5));
    return reached;
}

Link::~Link() {
    workers.join();
    long_workers.join();
}

}  // namespace lumar::testing
