/*
 * Tests the coroutine helpers. on_worker runs a callable on a thread pool and resumes on the loop
 * thread with its value or exception. with_timeout races an awaitable against a timer: it yields
 * nullopt, or false for a void operation, when the timer wins, and it rethrows the operation's own
 * failure as soon as it happens. AsyncEvent wakes every waiter and can be set from a plain thread,
 * and AsyncMutex admits one coroutine at a time. Each test runs its body as one coroutine through
 * testing::run.
 */
#include "agent/base/async.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/fixtures.hpp"

namespace lumar {
namespace {

using namespace std::chrono_literals;

TEST(Async, OnWorkerRunsOffTheLoopAndCarriesValueAndFailure) {
    asio::thread_pool pool(2);
    testing::run([&]() -> awaitable<void> {
        auto loop_thread = std::this_thread::get_id();
        // The loop thread's id is taken first, so a different id here shows the callable ran on a
        // pool thread.
        auto worker_thread = co_await on_worker(pool, [] { return std::this_thread::get_id(); });
        EXPECT_NE(worker_thread, loop_thread);
        EXPECT_EQ(std::this_thread::get_id(), loop_thread) << "resumes on the loop";
        EXPECT_EQ(co_await on_worker(pool, [] { return 41 + 1; }), 42);
        bool thrown = false;
        try {
            // The lambda is declared to return int so on_worker has a value type; the exception is
            // thrown on the worker and must reach this co_await on the loop.
            co_await on_worker(pool, []() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "boom";
        }
        EXPECT_TRUE(thrown);
    });
}

TEST(Async, TimeoutCancelsTheSlowSide) {
    testing::run([]() -> awaitable<void> {
        auto slow = []() -> awaitable<int> {
            co_await sleep_for(10s);
            co_return 1;
        };
        auto fast = []() -> awaitable<int> { co_return 7; };
        auto start = std::chrono::steady_clock::now();
        // slow sleeps 10 s, so a 50 ms limit yields nullopt; the next check shows the sleep was
        // cancelled rather than waited out.
        EXPECT_EQ(co_await with_timeout(slow(), 50ms), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(co_await with_timeout(fast(), 5s), 7);
    });
}

// A send that fails at once must not hold the person's queue for the whole limit, and
// its caller must see the failure itself, not a timeout.
TEST(Async, TimeoutEndsAtOnceWithTheOperationsOwnFailure) {
    // Each case wraps with_timeout in a function returning bool so the value and void forms fit
    // one list: has_value for a value, the awaited bool itself for void.
    struct Case {
        const char* what;
        std::function<awaitable<bool>()> race;
    };
    auto failing_value = []() -> awaitable<int> {
        throw std::runtime_error("refused");
        co_return 0;
    };
    auto failing_void = []() -> awaitable<void> {
        throw std::runtime_error("refused");
        co_return;
    };
    // This one fails after 20 ms, while the 10 s timer is already running.
    auto failing_later = []() -> awaitable<int> {
        co_await sleep_for(20ms);
        throw std::runtime_error("refused");
    };
    std::vector<Case> cases = {
        {"value, at once", [&]() -> awaitable<bool> { co_return (co_await with_timeout(failing_value(), 10s)).has_value(); }},
        {"void, at once", [&]() -> awaitable<bool> { co_return co_await with_timeout(failing_void(), 10s); }},
        {"value, after a wait", [&]() -> awaitable<bool> { co_return (co_await with_timeout(failing_later(), 10s)).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::run([&]() -> awaitable<void> {
            auto start = std::chrono::steady_clock::now();
            std::string caught;
            try {
                co_await c.race();
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
            EXPECT_EQ(caught, "refused");
            // With a 10 s limit, ending under 2 s shows the race ended when the operation failed.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the timer was waited out";
        });
    }
}

TEST(Async, EventWakesEveryWaiterAndMayBeSetFromAnotherThread) {
    testing::run([]() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        AsyncEvent event(ex);
        int woken = 0;
        auto waiter = [&]() -> awaitable<void> {
            co_await event.wait();
            ++woken;
        };
        // The setter sleeps 20 ms so both waiters are suspended before set is called from a thread
        // that is not the loop's.
        std::thread setter([&] {
            std::this_thread::sleep_for(20ms);
            event.set();
        });
        // The && operator runs both waiters together and resumes only when both have ended.
        co_await (waiter() && waiter());
        setter.join();
        EXPECT_EQ(woken, 2);
        EXPECT_TRUE(event.is_set());
        co_await event.wait();  // already set: returns at once
        event.reset();
        // After reset the wait would block; when the 30 ms timer wins, the void form yields false.
        EXPECT_FALSE(co_await with_timeout(event.wait(), 30ms)) << "a cancelled wait ends the wait";
    });
}

TEST(Async, MutexSerialisesCoroutinesInOrder) {
    testing::run([]() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        AsyncMutex mutex(ex);
        std::vector<int> order;
        int inside = 0;
        // inside rises to 2 if two workers ever hold the lock together; the 5 ms sleep while
        // holding it gives them the chance to overlap.
        auto worker = [&](int id) -> awaitable<void> {
            auto guard = co_await mutex.lock();
            EXPECT_EQ(++inside, 1);
            co_await sleep_for(5ms);
            order.push_back(id);
            --inside;
        };
        co_await (worker(1) && worker(2) && worker(3));
        // The recorded order shows the lock is handed out in the order the workers asked for it.
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        EXPECT_FALSE(mutex.locked());
        // held keeps the lock while it lives, so a second try_lock finds it taken.
        auto held = mutex.try_lock();
        EXPECT_TRUE(held.has_value());
        EXPECT_FALSE(mutex.try_lock().has_value());
    });
}

}  // namespace
}  // namespace lumar
