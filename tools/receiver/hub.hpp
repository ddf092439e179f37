// The receiver's shared state: every open connection, and per stream path its publisher,
// its readers, the cached metadata and codec headers that a late reader needs first.
// Thread-safe: every connection thread and the API threads call it; one mutex guards all.
#pragma once

#include "tools/receiver/chunks.hpp"
#include "tools/receiver/config.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumar::tools {

struct ConnInfo {
    std::string id;
    std::string created;
    std::string remote_addr;
    std::string state;  // idle, publish, read
    std::string path;
    std::string query;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
};

// One RTMP connection as the hub sees it. send() only queues: it never blocks on the peer.
class Peer {
public:
    virtual ~Peer() = default;
    virtual const std::string& id() const = 0;
    virtual ConnInfo info() const = 0;
    virtual void send(std::shared_ptr<const std::string> chunks) = 0;
    // The publisher left: tell the reader, let it have what is queued, then close it.
    virtual void stream_ended() = 0;
    // Another publisher took this one's path over: close the connection now.
    virtual void replaced() = 0;
};

struct PathInfo {
    std::string name;
    bool ready = false;
    std::string ready_time;  // empty while not ready
    std::string source_id;
    std::vector<std::string> reader_ids;
    std::vector<std::string> tracks;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
};

// Media of every reader goes out on this message stream with this chunk size, so one
// encoding of a message serves all readers of a path.
constexpr uint32_t MEDIA_STREAM_ID = 1;
constexpr uint32_t OUT_CHUNK_SIZE = 4096;

class Hub {
public:
    explicit Hub(ReceiverConfig config);

    const ReceiverConfig& config() const { return config_; }

    void attach(std::shared_ptr<Peer> peer);
    void detach(const Peer& peer);
    std::vector<ConnInfo> connections() const;

    // The path's publisher from now on. One already there is replaced, as an encoder
    // that reconnects before its old connection timed out must be able to go on: the
    // old connection is closed and the readers of its stream are ended.
    void publish(const std::string& path, std::shared_ptr<Peer> peer);
    void unpublish(const std::string& path, const Peer& peer);
    // False when nobody publishes on the path. `greet` runs under the hub's lock before
    // the cached headers are queued, so the reader's status replies come first.
    bool play(const std::string& path, std::shared_ptr<Peer> peer, const std::function<void()>& greet);
    void stop_playing(const std::string& path, const Peer& peer);
    // Audio, video or AMF0 data from the path's publisher. Data reaches the readers as
    // it came, less the "@setDataFrame" an encoder puts before its metadata.
    void media(const std::string& path, const Peer& from, const RtmpMessage& message);

    std::optional<PathInfo> path(const std::string& name) const;
    std::vector<PathInfo> paths() const;
    std::optional<PathConfig> path_config(const std::string& name) const;
    bool set_record(const std::string& name, bool record);

private:
    struct Reader {
        std::shared_ptr<Peer> peer;
        bool waiting_for_key = true;
    };
    struct Cached {
        RtmpMessage message;
        bool present = false;
    };
    struct Path {
        PathConfig config;
        std::shared_ptr<Peer> publisher;
        std::string ready_time;
        std::vector<Reader> readers;
        Cached metadata, video_header, audio_header;
        bool has_video = false;
        uint32_t last_timestamp = 0;
    };

    PathInfo describe(const Path& p) const;
    // Forgets the path's stream and hands back its readers, to be ended outside the lock.
    static std::vector<Reader> end_stream(Path& p);

    const ReceiverConfig config_;
    mutable std::mutex mutex_;
    std::map<std::string, Path> paths_;
    std::vector<std::shared_ptr<Peer>> peers_;  // in order of arrival
};

}  // namespace lumar::tools

namespace lumar::tools {
// Wall-clock now as "2026-01-02T03:04:05.123456789Z".
std::string now_rfc3339();
}  // namespace lumar::tools
