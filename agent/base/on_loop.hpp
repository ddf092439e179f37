// Work handed to the event loop from a thread of its own (the settings page's, the relay's)
// that then waits for it. The work runs as a coroutine on the loop; the future gives its
// value or its exception. A caller that stops waiting leaves the work going: it finishes
// and reports on its own, and its result is dropped.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <functional>
#include <future>
#include <memory>

#include "agent/base/async.hpp"

namespace lumar {

template <class T>
std::future<T> start_on_loop(asio::io_context& loop, std::function<awaitable<T>()> work) {
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    asio::post(loop, [&loop, work = std::move(work), done] {
        asio::co_spawn(loop, work(), [done](std::exception_ptr e, auto&&... value) {
            if (e) {
                done->set_exception(e);
            } else {
                done->set_value(std::forward<decltype(value)>(value)...);
            }
        });
    });
    return answer;
}

}  // namespace lumar
