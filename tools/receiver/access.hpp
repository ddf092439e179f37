// Who may publish, read or use the API: the internal users of the configuration with
// their passwords, address ranges and permissions; plus the query and Basic-auth parsing
// that carry the credentials. Pure functions, any thread.
#pragma once

#include "tools/receiver/config.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumar::tools {

struct Credentials {
    std::string user;
    std::string pass;
};

// True when the configuration has no users, or one user with these credentials (or the
// user "any"), whose address ranges hold `remote_ip`, may do `action` on `path` (empty
// path: the API).
bool allowed(const ReceiverConfig& config, std::string_view action, std::string_view path, const Credentials& who,
             uint32_t remote_ip);

std::string percent_decode(std::string_view s);
// First value of `key` in "a=1&b=2", percent-decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view key);
// User and password of an "Authorization: Basic ..." header value.
std::optional<Credentials> basic_credentials(std::string_view header);

// Splits "live?lumar=x" into path "live" and query "lumar=x".
struct PathAndQuery {
    std::string path;
    std::string query;
};
// The stream path an RTMP client means: its application and stream name joined by "/",
// each without surrounding slashes; both may carry a query, which is not part of the path.
PathAndQuery stream_path(std::string_view app, std::string_view name);

}  // namespace lumar::tools
