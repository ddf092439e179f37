// Event-loop helpers: running blocking work on a worker pool, an event, a mutex for
// coroutines, a cancellable sleep and time limits by racing. Everything here is meant
// for coroutines on one io_context; AsyncEvent::set may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace lumar {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace detail {
template <class F>
awaitable<std::invoke_result_t<F>> call(F fn) {
    co_return fn();
}
}  // namespace detail

// Runs `fn` on the pool and resumes the calling coroutine on its own executor with
// fn's value or exception. The call itself cannot be cancelled: a blocking call that
// must be stoppable watches an abort flag of its own.
// A plain function on purpose: GCC 12 frees a capturing lambda made inside a coroutine
// body twice, so nothing here may be such a lambda.
template <class F>
awaitable<std::invoke_result_t<F>> on_worker(asio::thread_pool& pool, F fn) {
    return asio::co_spawn(pool, detail::call(std::move(fn)), asio::use_awaitable);
}

// Sleeps on the calling coroutine's executor; a cancelled sleep throws
// boost::system::system_error (operation_aborted), as every cancelled wait does.
awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {
// An operation's end, a value or a failure. A struct, not a variant: `||` would merge a
// variant into its own result.
template <class T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
};

// `a || b` waits for the first side that succeeds, so an operation that fails at once
// would leave the race to the timer. Wrapped, the failure counts as the operation's
// finish and is rethrown by with_timeout.
template <class T>
awaitable<Settled<T>> settled(awaitable<T> op) {
    Settled<T> out;
    try {
        T got = co_await std::move(op);
        out.value.emplace(std::move(got));
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

awaitable<std::exception_ptr> settled(awaitable<void> op);
}  // namespace detail

// Runs `op` with a time limit: its value, or nullopt when the limit passed first
// (the operation is then cancelled through its cancellation slot). The operation's
// own failure ends the wait at once and is thrown as it is.
template <class T>
awaitable<std::optional<T>> with_timeout(awaitable<T> op, std::chrono::steady_clock::duration limit) {
    auto result = co_await (detail::settled(std::move(op)) || sleep_for(limit));
    if (result.index() != 0) co_return std::nullopt;
    auto& done = std::get<0>(result);
    if (done.failure) std::rethrow_exception(done.failure);
    co_return std::move(done.value);
}

// True when `op` finished within the limit; its own failure is thrown as it is.
awaitable<bool> with_timeout(awaitable<void> op, std::chrono::steady_clock::duration limit);

// A latch that coroutines wait on. Once set it stays set until reset.
class AsyncEvent {
public:
    explicit AsyncEvent(asio::any_io_executor ex);
    // Any thread: the change is posted to the executor.
    void set();
    // Loop thread only.
    void reset();
    bool is_set() const { return set_; }
    awaitable<void> wait();

private:
    void set_now();
    asio::any_io_executor ex_;
    asio::steady_timer timer_;
    bool set_ = false;
};

// A FIFO mutex for coroutines: never a std::mutex across co_await.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_) m_->unlock();
        }

    private:
        AsyncMutex* m_;
    };

    explicit AsyncMutex(asio::any_io_executor ex);
    awaitable<Guard> lock();
    // Takes the mutex only when it is free at once.
    std::optional<Guard> try_lock();
    bool locked() const { return locked_; }

private:
    void unlock();
    asio::experimental::channel<void(boost::system::error_code)> slot_;
    bool locked_ = false;
};

}  // namespace lumar
