// The Bot API transport over the route: every request and file download goes to the
// route's current base, reports how it went back to the route, and in shared mode
// waits out short flood answers. Event loop only; blocking calls run on the pools given.
#pragma once

#include <chrono>

#include "agent/base/async.hpp"
#include "agent/telegram/route.hpp"
#include "agent/telegram/session.hpp"

namespace lumar::telegram {

struct RoutedSessionOptions {
    // Limit of a request that names none.
    std::chrono::milliseconds default_timeout{60'000};
    // How flood answers are waited out; a plain timer unless a test passes its own.
    Sleep sleep{};
};

class RoutedSession final : public Session {
public:
    // `workers` carries short calls; `long_workers` long polls and file transfers.
    RoutedSession(Route& route, asio::thread_pool& workers, asio::thread_pool& long_workers,
                  RoutedSessionOptions options = {});

    awaitable<nlohmann::json> call(const ApiRequest& request) override;
    awaitable<std::string> download(const std::string& file_path, std::chrono::milliseconds timeout) override;

private:
    awaitable<nlohmann::json> call_once(const ApiRequest& request, std::chrono::milliseconds timeout);
    awaitable<net::Response> send(net::Request request, bool long_call);
    awaitable<void> pause(std::chrono::seconds d);

    Route& route_;
    asio::thread_pool& workers_;
    asio::thread_pool& long_workers_;
    RoutedSessionOptions options_;
};

}  // namespace lumar::telegram
