// The YouTube client over the Data API v3 with the church's OAuth token: scheduled
// public broadcasts bound to one persistent ingest stream, thumbnails, verification,
// and the plan's and sermon pipeline's edits. Blocking calls for worker threads.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/client_context.hpp"
#include "agent/platforms/platform.hpp"
#include "agent/platforms/youtube_token.hpp"

namespace lumar::platforms {

inline constexpr size_t DESC_MAX_BYTES = 5000;
inline constexpr size_t TITLE_MAX = 100;

// YouTube refuses the whole request for a "<" or ">" in a title or description, a title
// over 100 characters or a description over 5000 bytes; every write goes through these.
// Without "<" and ">", cut to 5000 UTF-8 bytes without splitting a character.
std::string clean_description(const std::string& text);
// Without "<" and ">" and the white space around, cut to 100 characters; a title with
// nothing left gets a neutral one, since YouTube refuses an empty title too.
std::string clean_title(const std::string& text);
// Russian words for a broadcast's life-cycle state; other states as they come.
std::string youtube_life_words(const std::string& state);

struct YouTubeStreamRow {
    std::string id{};
    std::string title{};
    std::string key{};
};

class YouTube final : public Platform,
                      public Preparer,
                      public DescriptionWriter,
                      public DescriptionReader,
                      public StreamBinder,
                      public BroadcastReleaser,
                      public BroadcastDeleter,
                      public AutoStopper {
public:
    explicit YouTube(ClientContext context);

    // Loads the token and renews it when it has expired: the login probe.
    void connect();

    BroadcastInfo create_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                   const std::string& description = {},
                                   const std::optional<std::filesystem::path>& cover = {}) override;
    BroadcastInfo prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                    const std::string& description, const std::optional<std::filesystem::path>& cover,
                                    bool auto_stop = true) override;
    BroadcastInfo bind_broadcast(const std::string& broadcast_id, const std::string& stream_id = {}) override;
    // "complete", "unbound" or empty.
    std::string release_broadcast(const std::string& broadcast_id, bool finish = true) override;
    bool set_auto_stop(const std::string& broadcast_id, bool on) override;
    void delete_broadcast(const std::string& broadcast_id) override;
    void stop_broadcast(const std::string& broadcast_id) override;
    BroadcastCheck verify_broadcast(const std::string& broadcast_id) override;
    std::string description(const std::string& video_id) override;
    void set_description(const std::string& video_id, const std::string& text) override;
    std::vector<YouTubeStreamRow> list_streams();
    YouTubeStreamRow make_stream(const std::string& title = {});
    // The own channel's first item for that part ("id" or "snippet"); null when none.
    nlohmann::json own_channel(const std::string& part);

private:
    struct Call {
        std::string method = "GET";
        std::string path{};
        std::vector<std::pair<std::string, std::string>> query{};
        std::optional<nlohmann::json> body{};
    };
    nlohmann::json api(const Call& call);
    nlohmann::json insert_broadcast(const std::string& title, std::chrono::local_seconds start,
                                    const std::string& description, bool auto_stop);
    nlohmann::json ingest_stream(const std::string& title);
    nlohmann::json life(const std::string& broadcast_id);
    void set_thumbnail(const std::string& broadcast_id, const std::filesystem::path& cover);
    BroadcastInfo info(const std::string& broadcast_id, const nlohmann::json& stream) const;

    ClientContext context_;
    YouTubeToken token_;
};

}  // namespace lumar::platforms
