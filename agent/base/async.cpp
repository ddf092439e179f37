/*
 * Implements the coroutine helpers on asio primitives: a timer for sleeps, a race for time limits,
 * a never-expiring timer as an event and a one-slot channel as a mutex. AsyncEvent and AsyncMutex
 * keep their state in plain members, so they are touched from the loop thread, with set() posting
 * its change there.
 */
#include "agent/base/async.hpp"

#include <boost/asio/redirect_error.hpp>

namespace lumar {

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {
awaitable<std::exception_ptr> settled(awaitable<void> op) {
    std::exception_ptr failure;
    try {
        co_await std::move(op);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}
}  // namespace detail

awaitable<bool> with_timeout(awaitable<void> op, std::chrono::steady_clock::duration limit) {
    // settled never throws, so an early failure still wins the race; index 1 means the sleep
    // finished first.
    auto result = co_await (detail::settled(std::move(op)) || sleep_for(limit));
    if (result.index() != 0) co_return false;
    if (auto failure = std::get<0>(result)) std::rethrow_exception(failure);
    co_return true;
}

// A timer at the maximum time point never fires on its own; a wait ends only through cancel().
AsyncEvent::AsyncEvent(asio::any_io_executor ex)
    : ex_(ex), timer_(ex, asio::steady_timer::time_point::max()) {}

void AsyncEvent::set() {
    // Posted so that set_ and the timer are only changed on the executor.
    asio::post(ex_, [this] { set_now(); });
}

void AsyncEvent::set_now() {
    set_ = true;
    timer_.cancel();
}

void AsyncEvent::reset() { set_ = false; }

awaitable<void> AsyncEvent::wait() {
    // The loop checks set_ again after each wake, since a cancel also ends the wait.
    while (!set_) {
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // operation_aborted comes both from set() and from the waiter's own cancellation;
        // only the latter must end the wait with an error.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

AsyncMutex::AsyncMutex(asio::any_io_executor ex) : slot_(ex, 1) {}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    // The channel holds one value: the send completes only while the slot is empty, so a second
    // locker waits until unlock() empties it.
    co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    locked_ = true;
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    if (!slot_.try_send(boost::system::error_code{})) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

void AsyncMutex::unlock() {
    locked_ = false;
    // Taking the held value back out frees the slot for the next waiting sender.
    slot_.try_receive([](boost::system::error_code) {});
}

}  // namespace lumar
