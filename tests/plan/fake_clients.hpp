// In-process platform clients for plan tests: one recording fake per platform name that
// offers every optional operation, answers with predictable ids, addresses and keys,
// and fails the operations a test names. Thread-safe: the plan calls it from workers.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/platforms/capabilities.hpp"

namespace lumar::testing {

class FakeClient final : public platforms::Platform,
                         public platforms::Preparer,
                         public platforms::StreamBinder,
                         public platforms::KeyTaker,
                         public platforms::BroadcastReleaser,
                         public platforms::BroadcastDeleter,
                         public platforms::AutoStopper {
public:
    // Keys go to "{ingest}/{name}"; the relay tests give a loopback address here.
    explicit FakeClient(std::string name, std::string ingest = "rtmp://127.0.0.1:1936");

    platforms::BroadcastInfo create_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                              const std::string& description = {},
                                              const std::optional<std::filesystem::path>& cover = {}) override;
    platforms::BroadcastInfo prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                               const std::string& description,
                                               const std::optional<std::filesystem::path>& cover,
                                               bool auto_stop = true) override;
    void stop_broadcast(const std::string& broadcast_id) override;
    platforms::BroadcastInfo bind_broadcast(const std::string& broadcast_id, const std::string& stream_id = {}) override;
    platforms::BroadcastInfo take_key(const std::string& broadcast_id) override;
    std::string release_broadcast(const std::string& broadcast_id, bool finish = true) override;
    void delete_broadcast(const std::string& broadcast_id) override;
    bool set_auto_stop(const std::string& broadcast_id, bool on) override;

    // Operations ("create", "prepare", "bind", "take_key", "release", "delete", "stop",
    // "auto_stop") that throw from now on with the text "отказ {op}".
    void fail(const std::string& op, bool on = true);
    // Every later call waits this long first, as a slow platform does.
    void delay(std::chrono::milliseconds wait);
    // Every call as "{op} {argument}", oldest first.
    std::vector<std::string> calls() const;
    int count(const std::string& op) const;
    // The key the platform gives for a broadcast id.
    std::string key_for(const std::string& broadcast_id) const { return name() + "-key-" + broadcast_id; }
    std::string url() const { return ingest_ + "/" + name(); }

private:
    void note(const std::string& op, const std::string& arg);
    platforms::BroadcastInfo info(const std::string& id, bool with_key) const;

    std::string ingest_;
    mutable std::mutex mutex_;
    std::set<std::string> failing_;
    std::chrono::milliseconds delay_{0};
    std::vector<std::string> calls_;
    int next_ = 1;
};

// The three platforms as fakes, and the map the plan takes.
struct FakeClients {
    std::shared_ptr<FakeClient> youtube, rutube, vk;
    explicit FakeClients(const std::string& ingest = "rtmp://127.0.0.1:1936");
    platforms::PlatformMap map() const;
};

}  // namespace lumar::testing
