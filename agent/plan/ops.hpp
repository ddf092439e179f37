// The plan's blocking calls to the platform clients: connecting a part's broadcasts to
// the stream, releasing the previous part's, cancelling a future part and keeping
// YouTube's automatic stop on the last part only. Worker threads only; platform
// failures never escape, they come back per platform as short reasons.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/plan/parts.hpp"
#include "agent/platforms/platform.hpp"

namespace lumar::plan {

// Platform -> short reason (first 140 characters of the error, or its type).
using Errors = std::map<std::string, std::string>;

// "name: reason; name: reason" for the log.
std::string joined(const Errors& errors);

struct Activation {
    // Platform -> (ingest address, key) for the relay.
    std::map<std::string, std::pair<std::string, std::string>> targets{};
    Errors errors{};
    // Platforms connected by this call.
    std::vector<std::string> done{};
};

// The part's platform names in the fixed order (YouTube, RUTUBE, VK, then the rest).
std::vector<std::string> plat_names(const json& part);

// Connects every created, unconnected platform of the part; counts failed attempts.
Activation activate(const platforms::PlatformMap& clients, json& part);
// Marks the named platforms as no longer connected; YouTube's broadcast is also let go
// (closed when `finish`, else only unbound).
Errors release(const platforms::PlatformMap& clients, json& part, const std::vector<std::string>& names,
               bool finish);
// Removes a future part's broadcasts from the platforms.
Errors cancel(const platforms::PlatformMap& clients, const json& part);
// Sets YouTube's automatic stop so that only the group's last part has it.
Errors auto_stop_sync(const platforms::PlatformMap& clients, json& plan, const std::string& group);

}  // namespace lumar::plan
