// The face every video platform client shows the streamer, the plan and the sermon
// pipeline. Operations block on the network: call them on worker threads only.
// A client owns its own session state; the records here are plain values.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumar::platforms {

// Platform names in the order used everywhere.
inline constexpr const char* YOUTUBE = "youtube";
inline constexpr const char* RUTUBE = "rutube";
inline constexpr const char* VK = "vk";

// What a client returns for a broadcast it created or prepared.
struct BroadcastInfo {
    std::string platform{};
    std::string broadcast_id{};
    std::string rtmp_url{};    // empty when no key is handed out
    std::string stream_key{};  // empty when no key is handed out
    std::string watch_url{};
    std::string backup_rtmp_url{};
    std::string stream_id{};

    // rtmp_url without its trailing "/"s, one "/", then the key.
    std::string full_push_url() const;
};

// The platform's own answer about an existing broadcast.
struct BroadcastCheck {
    bool ok = false;
    std::string title{};
    std::string status{};
    std::string watch_url{};
    // Whether the ingest the agent pushes to feeds this broadcast; absent when unknown.
    std::optional<bool> stream_bound{};
    // The reason when not ok; warnings joined with "; " when ok.
    std::string detail{};
};

// Optional operations of some clients (prepare, bind, take_key, set_description...)
// live in small interfaces of their own that callers find with dynamic_cast and skip
// when a platform lacks them.
class Platform {
public:
    explicit Platform(std::string name) : name_(std::move(name)) {}
    virtual ~Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    const std::string& name() const { return name_; }

    // Creates a broadcast that takes the stream from now on; the result has address and key.
    virtual BroadcastInfo create_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                           const std::string& description = {},
                                           const std::optional<std::filesystem::path>& cover = {}) = 0;
    // Ends the broadcast where the platform needs that.
    virtual void stop_broadcast(const std::string& broadcast_id) = 0;
    // The platform's own answer; this base answer is for platforms that cannot be asked.
    virtual BroadcastCheck verify_broadcast(const std::string& broadcast_id);

private:
    std::string name_;
};

// The clients of the bound platforms by name.
using PlatformMap = std::map<std::string, std::shared_ptr<Platform>>;

}  // namespace lumar::platforms
