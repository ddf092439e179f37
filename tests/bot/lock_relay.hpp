// A relay for the phone lock tests that records what the bot asks of it: the target rows it is
// given, where it saves them, and whether it forgot its keys; its stream is live when
// the test says so. Any thread.
#pragma once

#include <mutex>

#include "agent/relay/relay.hpp"

namespace lumar::testing {

class RecordingRelay final : public relay::Relay {
public:
    void set_live(bool live) {
        std::lock_guard hold(mutex_);
        live_ = live;
    }
    // The keys of the targets it would push to now.
    std::vector<std::string> keys() const {
        std::lock_guard hold(mutex_);
        return keys_;
    }
    bool sealed() const {
        std::lock_guard hold(mutex_);
        return sealed_ != nullptr;
    }
    int forgotten() const {
        std::lock_guard hold(mutex_);
        return forgotten_;
    }

    void start(relay::ChangeCallback) override {}
    void stop() override {}
    std::string ingest_url() const override { return "rtmp://127.0.0.1:1935/live"; }
    bool is_live() override {
        std::lock_guard hold(mutex_);
        return live_;
    }
    void set_platform_targets(const relay::PlatformTargets&) override {}
    void add_manual(const std::string&, const std::string&, const std::string&) override {}
    void remove_manual(const std::string&) override {}
    std::vector<relay::Target> list_targets() const override { return {}; }
    void pause(const std::vector<std::string>&, double) override {}
    bool hold(const std::string&) override { return false; }
    bool release(const std::string&) override { return false; }
    std::set<std::string> held() const override { return {}; }
    std::vector<std::string> clear_holds() override { return {}; }
    bool watch_alive() const override { return true; }
    relay::Rates rates() const override { return {}; }
    double pusher_uptime(const std::string&) const override { return 0; }
    int pusher_starts(const std::string&) const override { return 0; }
    std::map<std::string, relay::PusherHealth> pusher_health() const override { return {}; }
    void use_sealed(std::shared_ptr<relay::SealedStore> store) override {
        std::lock_guard hold(mutex_);
        sealed_ = std::move(store);
    }
    void load_sealed(const nlohmann::json& manual_rows, const nlohmann::json& platform_rows) override {
        std::lock_guard hold(mutex_);
        for (const auto* rows : {&manual_rows, &platform_rows})
            for (const auto& row : *rows) keys_.push_back(row.value("key", ""));
    }
    void forget_secrets() override {
        std::lock_guard hold(mutex_);
        keys_.clear();
        ++forgotten_;
    }
    void set_on_change(relay::ChangeCallback) override {}
    void set_before_live(relay::BeforeLiveCallback) override {}
    void set_on_unhold(relay::UnholdCallback) override {}
    void set_rec_part(const std::string&) override {}
    std::filesystem::path rec_root() const override { return {}; }
    std::vector<std::string> rec_parts() const override { return {}; }
    relay::Journal rec_journal(const std::string&) const override { return {}; }
    bool rec_busy(const std::string&) const override { return false; }
    void rec_drop(const std::string&) override {}

private:
    mutable std::mutex mutex_;
    bool live_ = false;
    std::vector<std::string> keys_;
    std::shared_ptr<relay::SealedStore> sealed_;
    int forgotten_ = 0;
};

}  // namespace lumar::testing
