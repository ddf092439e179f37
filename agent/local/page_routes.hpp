// The answers of the settings page's routes once a request has passed the gate: what each
// POST checks, which agent function it calls and how a failure is told, and the status
// map for /state. No HTTP here; the server turns a Reply into a response.
// Any thread; the agent functions run on the caller's thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent/local/page_context.hpp"

namespace lumar::local {

inline constexpr std::size_t BODY_MAX = 8192;   // bytes of a POST body read at most
inline constexpr std::size_t KEYS_MAX = 65536;  // the same for /keys, which carries a Google project file

// A JSON answer: `error` on failure, `ok` and `note` on success.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

// The most of a POST body kept for this path.
std::size_t body_limit(std::string_view path);

// True for "https://" + login_host + "/" followed by anything but blanks, control
// characters, quotes and angle brackets: the only address the page may offer as a link.
bool is_login_url(std::string_view url, std::string_view login_host);

// The answer to a POST of `body` (raw, already cut to body_limit) to `path`; nullopt for a
// path the page does not have. An unreadable body counts as an empty object.
std::optional<Reply> answer_post(const PageContext& context, std::string_view path, std::string_view body,
                                 std::string_view login_host);

// The status map, or {"error": its failure's text} when the status function fails.
nlohmann::json read_state(const PageContext& context);

}  // namespace lumar::local
