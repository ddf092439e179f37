// Outgoing HTTP(S) over libcurl: one blocking call per request with its own time limit,
// never following a redirect unless a plain download explicitly allows it. Any thread,
// meant for worker threads (on_worker); a Client and its copies share one connection pool.
#pragma once

#include <boost/url/url_view.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/net/error.hpp"

namespace lumar::net {

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30'000};
// Hops a followed download may take at most.
inline constexpr int MAX_FOLLOW_HOPS = 5;

struct Header {
    std::string name{};
    std::string value{};
};
using Headers = std::vector<Header>;

// Bytes sent as they are, with their content type.
struct Raw {
    std::string data{};
    std::string content_type{};
};

// application/x-www-form-urlencoded fields, percent-encoded by the client.
struct Form {
    std::vector<std::pair<std::string, std::string>> fields{};
};

// One part of a multipart/form-data body: either `data` or, for large uploads, a file
// streamed from disk. `filename` makes it a file part; for a file it defaults to the
// file's own name.
struct Part {
    std::string name{};
    std::string data{};
    std::filesystem::path file{};
    std::string filename{};
    std::string content_type{};
};

struct Multipart {
    std::vector<Part> parts{};
};

using Body = std::variant<std::monostate, Raw, Form, Multipart>;

// JSON text in UTF-8 with non-ASCII characters left unescaped, as application/json.
Raw json_body(const nlohmann::json& value);

// The one exception to "never follow": a plain download of a public file. Every
// address, the first included, must be https without user info and pass `allow` when
// given; later hops carry none of the request's headers, so no credential travels.
struct Follow {
    int max_hops = 0;
    std::function<bool(boost::urls::url_view)> allow{};
};

struct Request {
    std::string method = "GET";
    std::string url{};
    Headers headers{};
    Body body{};
    std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
    // Limit for the connection alone; 0 leaves it to `timeout`.
    std::chrono::milliseconds connect_timeout{0};
    // When it turns true the call ends with Failure::aborted within about a second.
    const std::atomic<bool>* abort = nullptr;
    // Receives the body of a 2xx answer in chunks instead of Response::body (other
    // answers keep their body in the response). A throw ends the call with that error.
    std::function<void(std::string_view)> on_body{};
    Follow follow{};
};

struct Response {
    int status = 0;
    Headers headers{};
    std::string body{};
    // The address that answered; differs from the request's only after a followed hop.
    std::string url{};

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

struct ClientOptions {
    // Certificates to trust instead of the system's store; empty: the system's.
    std::filesystem::path ca_file{};
    // Host name -> address to connect to, for tests that point real names at loopback
    // fakes. Set only by code, never from the environment.
    std::map<std::string, std::string> resolve{};
    std::string user_agent = "lumar-agent";
};

namespace detail {
struct Pool;
}

class Client {
public:
    // Connections, TLS sessions and name lookups are kept between calls of this client
    // and its copies; every call still uses an easy handle of its own.
    explicit Client(ClientOptions options = {});

    // Performs the request and returns its answer whatever the status, except a 3xx,
    // which is an error (Failure::status) unless a permitted hop follows it. Transport
    // failures, an abort and an unusable request throw net::Error.
    Response send(const Request& request) const;

    const ClientOptions& options() const { return options_; }

private:
    Response perform(const Request& request, const std::string& url, const Headers& headers) const;
    ClientOptions options_;
    std::shared_ptr<detail::Pool> pool_;
};

// Throws status_error unless the answer is 2xx; returns it otherwise.
const Response& expect_ok(const Response& response);

}  // namespace lumar::net
