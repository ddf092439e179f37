/*
 * Joins a broadcast's ingest address and key into one push address, and gives the base verify
 * answer.
 */
#include "agent/platforms/platform.hpp"

#include "agent/platforms/texts.hpp"

namespace lumar::platforms {

std::string BroadcastInfo::full_push_url() const {
    std::string_view base = rtmp_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/" + stream_key;
}

BroadcastCheck Platform::verify_broadcast(const std::string&) {
    return BroadcastCheck{.ok = true, .status = VERIFY_UNSUPPORTED};
}

}  // namespace lumar::platforms
