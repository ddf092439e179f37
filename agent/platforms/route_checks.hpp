// The eleven server-replaceable route names, their kinds, root-domain allowlists and
// the check a server value must pass. Pure functions over constant tables, any thread.
// An accepted address is rebuilt from its parsed parts, so what was checked is what is used.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::platforms::routes {

using nlohmann::json;

inline constexpr const char* RUTUBE_API = "rutube_api";
inline constexpr const char* RUTUBE_REFRESH = "rutube_refresh";
inline constexpr const char* RUTUBE_UPLOAD = "rutube_upload";
inline constexpr const char* RUTUBE_ORIGIN = "rutube_origin";
inline constexpr const char* RUTUBE_REFERER = "rutube_referer";
inline constexpr const char* RUTUBE_USER_AGENT = "rutube_user_agent";
inline constexpr const char* RUTUBE_CATEGORY = "rutube_category";
inline constexpr const char* VK_API = "vk_api";
inline constexpr const char* VK_API_VERSION = "vk_api_version";
inline constexpr const char* VK_INGEST_HOSTS = "vk_ingest_hosts";
inline constexpr const char* YOUTUBE_INGEST = "youtube_ingest";

enum class Kind { https, rtmp, hosts, number, version, text };

struct RouteRule {
    const char* name;
    Kind kind;
    const std::vector<std::string>* roots;  // null for kinds that are not addresses
};

// Built into the agent, never taken from the server.
extern const std::vector<std::string> RUTUBE_ROOTS;
extern const std::vector<std::string> VK_API_ROOTS;
extern const std::vector<std::string> VK_INGEST_ROOTS;
extern const std::vector<std::string> YOUTUBE_ROOTS;

// The eleven names in their fixed order.
const std::vector<RouteRule>& rules();
const RouteRule* find(std::string_view name);

// True when the host (any case, one trailing dot allowed) is a root or a subdomain of one.
bool under(std::string_view host, const std::vector<std::string>& roots);

// The accepted, normalised value of a raw server value for that name, or nothing.
std::optional<json> check(std::string_view name, const json& value);

}  // namespace lumar::platforms::routes
