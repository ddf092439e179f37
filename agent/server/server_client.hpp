// Every call the agent makes of the service's server, with its wire format, time limit
// and the typed refusals of errors.hpp. All calls block: run them on worker threads;
// several may run at once. Immutable: a new agent key means a new client.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/net/http.hpp"
#include "agent/server/errors.hpp"

namespace lumar::server {

using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds SERVER_TIMEOUT = 30s;
inline constexpr std::chrono::milliseconds SHORT_TIMEOUT = 20s;      // latest, routes
inline constexpr std::chrono::milliseconds AIR_TIMEOUT = 10s;
inline constexpr std::chrono::milliseconds SEAL_WAIT = 40s;
inline constexpr std::chrono::milliseconds VK_TASK_TIMEOUT = 180s;
inline constexpr std::chrono::milliseconds COVER_TIMEOUT = 300s;
inline constexpr std::chrono::milliseconds SERMON_SEND_TIMEOUT = 600s;
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT = 180s;
inline constexpr const char* KEY_HEADER = "X-Agent-Key";
// Revisions the service's gateway announces with its answers.
inline constexpr const char* LATEST_HEADER = "X-Lumar-Latest";
inline constexpr const char* ROUTES_REV_HEADER = "X-Lumar-Routes-Rev";
inline constexpr const char* PEOPLE_REV_HEADER = "X-Lumar-People-Rev";
// The service's public bot, where a helper invitation code leads.
inline constexpr const char* PUBLIC_BOT = "lumarhub_bot";

// A task for the service's VK mini app.
struct VkTask {
    std::string kind{};         // "create", "desc" or "dress"
    std::string group_id{};
    std::string title{};
    std::string description{};  // sent only when non-empty
    std::string cover_b64{};    // "data:image/jpeg;base64,..."; sent only when non-empty
    std::string video_id{};
    bool wall = false;          // sent only when true
};

struct Cover {
    std::string jpeg{};
    // The balance after the order; absent when the server did not say (or not as a number).
    std::optional<long long> zivaz_left{};
    long long zivaz_spent = 0;
};

struct RevokeResult {
    // The server did not know the key (nothing left to revoke there).
    bool gone = false;
    json body{};
};

class ServerClient {
public:
    // `base` is the server address (trailing "/" removed); `timeout` is the default limit.
    ServerClient(std::string base, std::string agent_key, std::chrono::milliseconds timeout = SERVER_TIMEOUT,
                 net::Client http = net::Client());

    const std::string& base() const { return base_; }

    // Pairing-code exchange, the one call without the agent key: {agent_key, tg_id, username}.
    static json redeem(const net::Client& http, std::string_view base, const std::string& code);

    json checkin(const json& statuses, const std::string& version, const json& channels,
                 const std::string& seal_pub = {}, const std::string& title = {}) const;
    json latest() const;
    json routes() const;
    // A 401 counts as done: the server had already forgotten this agent.
    json unbind() const;
    RevokeResult revoke() const;
    json people() const;
    json people_invite() const;
    json seal_open(const std::string& kind, const std::string& hint, const std::string& mode = {}) const;
    // An envelope, or nothing when the wait ended empty.
    std::optional<json> seal_take(bool quick = false, std::chrono::milliseconds wait = SEAL_WAIT) const;
    void seal_done(const std::string& code) const;
    // The live snapshot; gives the answer's status (a redirect counts as 300) for the
    // caller to notice a refusal; only a failure to reach the server is thrown.
    int air(const std::optional<json>& stream, const json& air) const;
    json vk_task(const VkTask& task) const;
    json vk_result(const std::string& code) const;
    Cover make_cover(const std::string& title, const std::string& subtitle, const std::string& style = "preach",
                     const std::optional<std::filesystem::path>& ref_image = {}) const;
    json sermon_send(const json& meta, const std::filesystem::path& audio) const;
    json sermon_get(const std::string& job_id) const;
    // A release archive from the server, with the key, never following a redirect; any
    // answer but 2xx is a ServerError. The caller checks that the address is the server's.
    void download(const std::string& url, const std::function<void(std::string_view)>& sink) const;

private:
    net::Response call(net::Request request) const;

    std::string base_;
    std::string agent_key_;
    std::chrono::milliseconds timeout_;
    net::Client http_;
};

// The revision headers of an answer; each absent when missing or empty.
struct Revisions {
    std::optional<std::string> latest{};
    std::optional<std::string> routes_rev{};
    std::optional<std::string> people_rev{};
};
Revisions revisions(const net::Response& answer);

// The link a helper invitation hands out: the answer's `url`, else `link`, else a
// start link to the public bot with "h_{code}"; empty when the answer has none.
std::string invite_link(const json& answer);

}  // namespace lumar::server
