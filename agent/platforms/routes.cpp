/*
 * Holds the route table the agent reads while it runs. The constructor builds the built-in values,
 * with the category from the environment when that is valid, and publishes them. apply lays the
 * server's accepted values over a fresh copy of the built-ins, so a name left out goes back to its
 * built-in value. publish keeps each distinct table in a deque and points an atomic at it, so
 * readers use snapshot without a lock. load and known_rev read the stored record through a
 * caller-supplied reader that may throw.
 */
#include "agent/platforms/routes.hpp"

#include <cstdlib>

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/platforms/texts.hpp"

namespace lumar::platforms {

using nlohmann::json;
namespace r = routes;

namespace {

constexpr const char* RUTUBE_STUDIO = "https://studio.rutube.ru";
// The ingest and delivery domains themselves; the video site's domain is a root only.
const std::vector<std::string> VK_INGEST_BUILTIN = {"vkuser.net", "userapi.com", "vk-cdn.net",
                                                    "mycdn.me",   "okcdn.ru",    "vkuservideo.net"};

// The category is passed in because it comes from the environment when that is valid and from the
// default otherwise.
RouteTable builtin_values(long category) {
    std::string studio = RUTUBE_STUDIO;
    return RouteTable{
        {r::RUTUBE_API, studio + "/api"},
        {r::RUTUBE_REFRESH, studio + "/multipass/api/v3/accounts/token/"},
        {r::RUTUBE_UPLOAD, "https://u.rutube.ru"},
        {r::RUTUBE_ORIGIN, studio},
        {r::RUTUBE_REFERER, studio + "/create-stream"},
        {r::RUTUBE_USER_AGENT, "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36"},
        {r::RUTUBE_CATEGORY, category},
        {r::VK_API, "https://api.vk.com/method"},
        {r::VK_API_VERSION, "5.199"},
        {r::VK_INGEST_HOSTS, VK_INGEST_BUILTIN},
        {r::YOUTUBE_INGEST, "rtmp://a.rtmp.youtube.com/live2"},
    };
}

// The environment's category when it is a valid one.
std::optional<long> env_category(const std::optional<std::string>& env) {
    if (!env) return std::nullopt;
    // Parsing without exceptions turns bad input into a discarded value, which the integer check
    // refuses. So "63" gives 63, while "abc", "0", "63.5" and "\"63\"" log a warning and fall
    // back.
    auto parsed = json::parse(*env, nullptr, false);
    auto accepted = r::check(r::RUTUBE_CATEGORY, parsed);
    if (!accepted) {
        log::warning(ROUTES_LOG, "RUTUBE_CATEGORY не число от 1 до 99999, беру встроенную категорию");
        return std::nullopt;
    }
    return accepted->get<long>();
}

}  // namespace

Routes::Options Routes::from_environment() {
    Options options;
    if (const char* value = std::getenv("RUTUBE_CATEGORY")) options.rutube_category_env = value;
    return options;
}

Routes::Routes(Options options) {
    auto category = env_category(options.rutube_category_env);
    // When set, this makes apply ignore any category the server sends.
    category_from_env_ = category.has_value();
    builtin_ = builtin_values(category.value_or(DEFAULT_RUTUBE_CATEGORY));
    // Publishing here means table_ is never null once construction ends, so snapshot can
    // dereference it straight away.
    publish(builtin_);
}

// A table equal to one already kept reuses that element, so the deque grows only by distinct
// tables. A deque's push_back leaves earlier elements where they are, so references readers took
// earlier stay valid. The mutex orders writers only; readers pair their acquire load with the
// release store here.
void Routes::publish(RouteTable table) {
    std::lock_guard lock(publish_mutex_);
    for (const auto& known : published_) {
        if (known == table) {
            table_.store(&known, std::memory_order_release);
            return;
        }
    }
    published_.push_back(std::move(table));
    table_.store(&published_.back(), std::memory_order_release);
}

RouteTable Routes::builtin() const { return builtin_; }

RouteTable Routes::apply(const json& data) {
    // Starting from the built-ins, not the current table, is what turns a name the server dropped
    // back to its built-in value.
    RouteTable table = builtin_;
    RouteTable accepted;
    const json* given = nullptr;
    if (data.is_object()) {
        auto it = data.find("routes");
        if (it != data.end() && it->is_object()) given = &*it;
    }
    if (given) {
        for (const auto& [name, raw] : given->items()) {
            if (!r::find(name)) {
                log::info(ROUTES_LOG, "{}", fmt::format(fmt::runtime(ROUTE_UNKNOWN), "'" + utf8::cut(name, 40) + "'"));
                continue;
            }
            auto value = r::check(name, raw);
            if (!value) {
                log::warning(ROUTES_LOG, "{}", fmt::format(fmt::runtime(ROUTE_REFUSED), name));
                continue;
            }
            accepted[name] = *value;
            // The category still appears in the returned accepted values, but it is not put in
            // force while the environment overrides it.
            if (name == r::RUTUBE_CATEGORY && category_from_env_) continue;
            table[name] = std::move(*value);
        }
    }
    // Publishing happens even when data has no routes object, and the table then returns to the
    // built-ins.
    publish(std::move(table));
    if (!accepted.empty()) {
        std::string names;
        // Names are listed in the map's key order, for example "rutube_api, vk_api".
        for (const auto& [name, value] : accepted) names += (names.empty() ? "" : ", ") + name;
        log::info(ROUTES_LOG, "{}", fmt::format(fmt::runtime(ROUTES_APPLIED), names));
    }
    return accepted;
}

// A name missing from the table gives a null JSON value; text, number and hosts turn that, or a
// wrong type, into "", 0 or an empty list.
json Routes::value(std::string_view name) const {
    const auto& table = snapshot();
    auto it = table.find(name);
    return it == table.end() ? json() : it->second;
}

std::string Routes::text(std::string_view name) const {
    auto v = value(name);
    return v.is_string() ? v.get<std::string>() : std::string();
}

long Routes::number(std::string_view name) const {
    auto v = value(name);
    return v.is_number_integer() ? v.get<long>() : 0;
}

std::vector<std::string> Routes::hosts(std::string_view name) const {
    auto v = value(name);
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& h : v)
            if (h.is_string()) out.push_back(h.get<std::string>());
    return out;
}

void Routes::load(const std::function<json()>& read_stored) {
    json stored;
    try {
        stored = read_stored();
    } catch (...) {
        return;
    }
    // Unlike apply, a missing, unreadable or empty stored record leaves the current table as it
    // is.
    if (!stored.is_object()) return;
    auto it = stored.find("routes");
    if (it == stored.end() || !it->is_object() || it->empty()) return;
    apply(stored);
}

std::string Routes::known_rev(const std::function<json()>& read_stored) {
    try {
        json stored = read_stored();
        if (!stored.is_object()) return "0";
        auto it = stored.find("rev");
        if (it == stored.end() || it->is_null()) return "0";
        // A string revision is returned as it is; any other non-null value comes back as its JSON
        // text, so 12 gives "12".
        return it->is_string() ? it->get<std::string>() : it->dump();
    } catch (...) {
        return "0";
    }
}

}  // namespace lumar::platforms
