// The RUTUBE client: speaks the Studio's own JSON API with the cookies of a logged-in
// browser, moves the channel's permanent key onto each new broadcast and keeps the login
// renewed. Blocking calls for worker threads; owns no state beyond the working file.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/client_context.hpp"
#include "agent/platforms/platform.hpp"
#include "agent/platforms/rutube_session.hpp"

namespace lumar::platforms {

struct RutubeStream {
    std::string video_id{};
    std::string rtmp_url{};
    std::string stream_key{};
    std::string key_type{};
    nlohmann::json raw{};
};

// True for a RUTUBE id: 32 characters of 0-9 and a-f.
bool rutube_id(std::string_view id);
// Russian words for a Studio stream status; other values as they come.
std::string rutube_status_words(const std::string& status);

class Rutube final : public Platform, public Preparer, public DescriptionWriter, public SessionKeeper, public KeyTaker {
public:
    Rutube(ClientContext context, RutubeHooks hooks = {});

    BroadcastInfo create_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                   const std::string& description = {},
                                   const std::optional<std::filesystem::path>& cover = {}) override;
    BroadcastInfo prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                    const std::string& description, const std::optional<std::filesystem::path>& cover,
                                    bool auto_stop = true) override;
    BroadcastInfo take_key(const std::string& broadcast_id) override;
    BroadcastCheck verify_broadcast(const std::string& broadcast_id) override;
    void stop_broadcast(const std::string& broadcast_id) override;
    void start_broadcast(const std::string& broadcast_id);
    void delete_broadcast(const std::string& broadcast_id, bool hard = false);
    void set_description(const std::string& video_id, const std::string& text) override;
    RutubeStream get_stream(const std::string& video_id);
    nlohmann::json list_streams(const std::vector<std::string>& statuses = {"wait", "actual"}, int per_page = 20);

    std::optional<long long> session_left() override;
    bool refresh_session() override;
    bool session_alive() override;
    // Whether a candidate cookie map is a working login; writes nothing. Throws when
    // RUTUBE answers 500 or more, or cannot be reached.
    bool cookies_alive(const nlohmann::json& cookies);
    std::string channel_name(const std::string& video_id = {});

    std::string watch_url(const std::string& id) const;

private:
    struct Call {
        std::string method = "GET";
        std::string path{};
        std::optional<nlohmann::json> body{};
        std::vector<std::pair<std::string, std::string>> query{};
    };
    nlohmann::json cookies_for_call();
    nlohmann::json studio(const Call& call);
    std::optional<nlohmann::json> ask_quietly(const nlohmann::json& cookies, const Call& call);
    std::string url(const Call& call) const;
    std::string create(const std::string& title, const std::string& description);
    void switch_key_on(const std::string& id);
    void set_cover(const std::string& id, const std::optional<std::filesystem::path>& cover);
    BroadcastInfo info(const RutubeStream& stream) const;
    std::string author_name(const nlohmann::json& row) const;

    ClientContext context_;
    RutubeSession session_;
};

}  // namespace lumar::platforms
