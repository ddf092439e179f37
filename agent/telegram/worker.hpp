// Blocking calls on a worker pool that the waiting coroutine may abandon: when the
// waiter is cancelled it resumes at once and the call is told to abort through its
// flag, finishing on its own thread. Loop thread awaits; the call runs on the pool.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/redirect_error.hpp>

#include "agent/base/async.hpp"

namespace lumar::telegram::detail {

template <class T>
struct DetachedCall {
    explicit DetachedCall(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    std::optional<T> value{};
    std::exception_ptr error{};
    std::atomic<bool> abort{false};
    asio::steady_timer timer;
    bool done = false;
};

// Posts the call to the pool; made outside the coroutine because GCC 12 destroys
// init-captures of a lambda built inside a coroutine body twice.
template <class T>
void start_call(asio::thread_pool& pool, asio::any_io_executor ex, std::shared_ptr<DetachedCall<T>> call,
                std::function<T(const std::atomic<bool>&)> fn) {
    asio::post(pool, [call, ex, fn = std::move(fn)] {
        try {
            call->value.emplace(fn(call->abort));
        } catch (...) {
            call->error = std::current_exception();
        }
        asio::post(ex, [call] {
            call->done = true;
            call->timer.cancel();
        });
    });
}

// Runs fn(abort_flag) on the pool. Cancelling the awaiting coroutine raises the flag
// and throws operation_aborted without waiting for fn to return, so fn must own (or
// share) everything it touches.
template <class T>
awaitable<T> abandonable(asio::thread_pool& pool, std::function<T(const std::atomic<bool>&)> fn) {
    auto ex = co_await asio::this_coro::executor;
    auto call = std::make_shared<DetachedCall<T>>(ex);
    start_call<T>(pool, ex, call, std::move(fn));
    while (!call->done) {
        boost::system::error_code ec;
        co_await call->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        auto state = co_await asio::this_coro::cancellation_state;
        if (!call->done && state.cancelled() != asio::cancellation_type::none) {
            call->abort = true;
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
    if (call->error) std::rethrow_exception(call->error);
    co_return std::move(*call->value);
}

}  // namespace lumar::telegram::detail
