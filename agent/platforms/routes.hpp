// The process's table of server-replaceable platform routes: built-in values, the
// server's accepted replacements, swapped in whole. Readers on any thread take one
// consistent table without locks; apply and load run on one thread (the event loop).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platforms/route_checks.hpp"

namespace lumar::platforms {

using RouteTable = std::map<std::string, nlohmann::json, std::less<>>;

inline constexpr const char* ROUTES_LOG = "lumar.routes";
inline constexpr long DEFAULT_RUTUBE_CATEGORY = 63;

struct RoutesOptions {
    // The RUTUBE_CATEGORY environment value read at start; when set (and a valid
    // category) it is the category in use whatever the server says.
    std::optional<std::string> rutube_category_env{};
};

class Routes {
public:
    using Options = RoutesOptions;

    // Options with RUTUBE_CATEGORY taken from the process environment.
    static Options from_environment();

    explicit Routes(Options options = {});

    // A copy of the built-in values.
    RouteTable builtin() const;
    // Takes the server's answer (or the stored record) {rev, routes}; every name not
    // accepted now returns to its built-in value. Returns the accepted names and values.
    RouteTable apply(const nlohmann::json& data);

    // One consistent table for a whole request; it stays valid for the object's life.
    const RouteTable& snapshot() const { return *table_.load(std::memory_order_acquire); }
    nlohmann::json value(std::string_view name) const;
    std::string text(std::string_view name) const;
    long number(std::string_view name) const;
    std::vector<std::string> hosts(std::string_view name) const;

    // Applies the stored record at start-up; `read_stored` gives the vault's meta
    // "routes" and may throw, which counts as nothing stored.
    void load(const std::function<nlohmann::json()>& read_stored);
    // The stored revision as text, "0" when nothing (or nothing readable) is stored.
    static std::string known_rev(const std::function<nlohmann::json()>& read_stored);

private:
    void publish(RouteTable table);

    RouteTable builtin_;
    bool category_from_env_ = false;
    // Every distinct table ever in force, kept so that a reader's reference never dangles
    // without readers taking any lock; a server sends few distinct route sets in a
    // process's life, so this stays a handful of small maps.
    std::mutex publish_mutex_;
    std::deque<RouteTable> published_;
    std::atomic<const RouteTable*> table_{nullptr};
};

}  // namespace lumar::platforms
