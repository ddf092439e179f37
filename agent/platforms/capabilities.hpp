// Optional operations some platform clients offer. Callers ask for one with
// find<Capability>(platform), which is null when the platform lacks it; nobody learns
// it by calling and failing. Blocking network calls: worker threads only.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/platforms/platform.hpp"

namespace lumar::platforms {

// Creates a broadcast with title, description and cover without taking the stream
// from the broadcast that has it; the result carries no key.
class Preparer {
public:
    virtual ~Preparer() = default;
    virtual BroadcastInfo prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                            const std::string& description,
                                            const std::optional<std::filesystem::path>& cover,
                                            bool auto_stop = true) = 0;
};

// Replaces the description of a broadcast or of its recording.
class DescriptionWriter {
public:
    virtual ~DescriptionWriter() = default;
    virtual void set_description(const std::string& video_id, const std::string& text) = 0;
};

// The login's remaining lifetime and its renewal.
class SessionKeeper {
public:
    virtual ~SessionKeeper() = default;
    // Seconds left; nullopt when the login cannot be read.
    virtual std::optional<long long> session_left() = 0;
    virtual bool refresh_session() = 0;
    virtual bool session_alive() = 0;
};

// Whether the platform still accepts the stored access.
class AccessProbe {
public:
    virtual ~AccessProbe() = default;
    // Throws on network trouble or when the platform is busy; false when refused.
    virtual bool check_alive() = 0;
    // Any failure counts as false.
    virtual bool token_alive() = 0;
};

// Binds a prepared broadcast to the channel's ingest stream; the result has address and key.
class StreamBinder {
public:
    virtual ~StreamBinder() = default;
    virtual BroadcastInfo bind_broadcast(const std::string& broadcast_id, const std::string& stream_id = {}) = 0;
};

// Moves the channel's stream key onto a prepared broadcast; the result has address and key.
class KeyTaker {
public:
    virtual ~KeyTaker() = default;
    virtual BroadcastInfo take_key(const std::string& broadcast_id) = 0;
};

// Lets a broadcast go when the stream moves on: finish closes it, otherwise it is only
// unbound. Returns the platform's word for what happened, or empty.
class BroadcastReleaser {
public:
    virtual ~BroadcastReleaser() = default;
    virtual std::string release_broadcast(const std::string& broadcast_id, bool finish = true) = 0;
};

// Removes a broadcast that has not run.
class BroadcastDeleter {
public:
    virtual ~BroadcastDeleter() = default;
    virtual void delete_broadcast(const std::string& broadcast_id) = 0;
};

// Whether the platform ends the broadcast by itself soon after the stream stops.
class AutoStopper {
public:
    virtual ~AutoStopper() = default;
    virtual bool set_auto_stop(const std::string& broadcast_id, bool on) = 0;
};

// Reads the description of a broadcast or of its recording.
class DescriptionReader {
public:
    virtual ~DescriptionReader() = default;
    virtual std::string description(const std::string& video_id) = 0;
};

template <class Capability>
Capability* find(Platform* platform) {
    return dynamic_cast<Capability*>(platform);
}

}  // namespace lumar::platforms
