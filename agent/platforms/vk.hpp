// The VK client in its three modes (API token, stored permanent key, mini app): starts
// and stops broadcasts through the VK API, sets covers, answers liveness, and tells a
// VK ingest address from any other. Blocking calls for worker threads; keeps no state.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/client_context.hpp"
#include "agent/platforms/platform.hpp"

namespace lumar::platforms {

// Refusals that mean VK is busy (rate limit, flood control, internal error).
inline constexpr int BUSY_CODES[] = {6, 9, 10, 29};

std::string vk_live_words(const nlohmann::json& video);

class Vk final : public Platform, public Preparer, public AccessProbe {
public:
    explicit Vk(ClientContext context);

    bool miniapp_mode() const;
    bool key_mode() const;

    BroadcastInfo create_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                   const std::string& description = {},
                                   const std::optional<std::filesystem::path>& cover = {}) override;
    BroadcastInfo prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                    const std::string& description, const std::optional<std::filesystem::path>& cover,
                                    bool auto_stop = true) override;
    void stop_broadcast(const std::string& broadcast_id) override;
    BroadcastCheck verify_broadcast(const std::string& broadcast_id) override;
    bool check_alive() override;
    bool token_alive() override;

    // One API method: the answer's `response`, VKError for VK's refusals.
    nlohmann::json call(const std::string& method, std::vector<std::pair<std::string, std::string>> params);
    // Whether an address is an rtmp(s) address on one of VK's ingest hosts.
    bool is_vk_ingest(const std::string& url) const;

private:
    std::string value(std::string_view name) const { return context_.config->value(name); }
    // The community's number (a short name asked of VK), or empty for a personal page.
    std::string group_number();
    // Owner id of the broadcasts: "-" and the community number, or the page owner's id.
    std::string owner();
    std::string community_url() const;
    void set_cover(const std::string& owner_id, const std::string& video_id, const std::filesystem::path& cover);

    ClientContext context_;
};

}  // namespace lumar::platforms
