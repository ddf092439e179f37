// A client of a Chromium-family browser's debugging port on 127.0.0.1: whether it
// answers, its windows, one command per WebSocket connection, the cookies, closing the
// browser. Blocking, for worker threads; one client per port, used by one thread at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/base/errors.hpp"
#include "agent/net/http.hpp"

namespace lumar::platforms {

// A failure of the debugging connection; its text never holds a cookie value.
class DevToolsError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "DevToolsError"; }
};

inline constexpr std::chrono::seconds DEVTOOLS_CALL_LIMIT{10};

// The path of an advertised debugger address ("/devtools/..."); the host in it is never
// used. Throws DevToolsError when there is no such path.
std::string debugger_path(const std::string& advertised);

class DevTools {
public:
    explicit DevTools(int port, std::shared_ptr<const net::Client> http = std::make_shared<net::Client>());

    int port() const { return port_; }
    // /json/version when it answers 200 with a debugger address; nullopt: the port is silent.
    std::optional<nlohmann::json> version() const;
    // The targets of type "page"; nullopt when the list could not be read.
    std::optional<std::vector<nlohmann::json>> pages() const;
    // One command on the advertised address's path at 127.0.0.1 and this port; its result.
    nlohmann::json call(const std::string& debugger_url, const std::string& method,
                        const nlohmann::json& params = nlohmann::json::object(),
                        std::chrono::milliseconds limit = DEVTOOLS_CALL_LIMIT);
    // Every cookie the browser holds, from the browser target, else from the first page.
    std::vector<nlohmann::json> cookies();
    // Asks the browser to close and waits for the port to fall silent; true when it did.
    bool close_browser();

private:
    std::optional<nlohmann::json> get_json(const std::string& path) const;

    int port_;
    std::shared_ptr<const net::Client> http_;
    long next_id_ = 0;
};

}  // namespace lumar::platforms
