/*
 * Probes each platform's login in the way that platform supports, through capability lookups on
 * the client, and maps the outcome to a status word. Any throw is sorted into unknown (network
 * trouble) or dead. statuses_of skips probing altogether while locked and marks every bound name
 * instead.
 */
#include "agent/app/key_status.hpp"

#include "agent/net/error.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/youtube.hpp"

namespace lumar::app {

std::string key_status(const std::string& name, platforms::Platform& platform) {
    try {
        if (name == platforms::RUTUBE) {
            auto* session = platforms::find<platforms::SessionKeeper>(&platform);
            if (!session) return STATUS_UNKNOWN;
            // With EXPIRING_BELOW at 432000: a left of 100000 gives expiring, 500000 gives ok, 0
            // or less gives dead, and no value gives unknown.
            auto left = session->session_left();
            if (!left) return STATUS_UNKNOWN;
            if (*left <= 0) return STATUS_DEAD;
            return *left < EXPIRING_BELOW ? STATUS_EXPIRING : STATUS_OK;
        }
        if (name == platforms::VK) {
            auto* probe = platforms::find<platforms::AccessProbe>(&platform);
            if (!probe) return STATUS_UNKNOWN;
            return probe->check_alive() ? STATUS_OK : STATUS_DEAD;
        }
        if (name == platforms::YOUTUBE) {
            auto* youtube = platforms::find<platforms::YouTube>(&platform);
            if (!youtube) return STATUS_UNKNOWN;
            // A connect() that returns without throwing counts as a live login.
            youtube->connect();
            return STATUS_OK;
        }
        return STATUS_UNKNOWN;
    } catch (...) {
        return net::network_trouble(std::current_exception()) ? STATUS_UNKNOWN : STATUS_DEAD;
    }
}

std::map<std::string, std::string> key_statuses(const platforms::PlatformMap& platforms) {
    std::map<std::string, std::string> out;
    for (const auto& [name, client] : platforms)
        if (client) out[name] = key_status(name, *client);
    return out;
}

std::map<std::string, std::string> statuses_of(bool locked, const std::vector<std::string>& bound,
                                               const platforms::PlatformMap& platforms) {
    if (!locked) return key_statuses(platforms);
    std::map<std::string, std::string> out;
    // Every bound name is listed, including those that have no client.
    for (const auto& name : bound) out[name] = STATUS_LOCKED;
    return out;
}

}  // namespace lumar::app
