// The transport port of the bot object: one Bot API request, one file download.
// Implementations run on the event loop (blocking work goes to their own pools); the
// routed one in production, the same one pointed at a fake in tests.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "agent/base/async.hpp"
#include "agent/telegram/request.hpp"

namespace lumar::telegram {

class Session {
public:
    virtual ~Session() = default;
    // Telegram's "result" for the request; typed errors (errors.hpp) otherwise.
    virtual awaitable<nlohmann::json> call(const ApiRequest& request) = 0;
    // The bytes of a file by its path from getFile; FileFetchError otherwise.
    virtual awaitable<std::string> download(const std::string& file_path, std::chrono::milliseconds timeout) = 0;
};

}  // namespace lumar::telegram
