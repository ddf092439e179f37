// A relay for bot tests: what it reports (stream present, its watch alive, pusher
// health, targets, holds) is set by the test; adding and removing manual outputs change
// the target list. Any thread.
#pragma once

#include <mutex>

#include "agent/relay/relay.hpp"

namespace lumar::testing {

class SteeredRelay final : public relay::Relay {
public:
    void set_live(bool live);
    void set_alive(bool alive);
    void set_health(std::map<std::string, relay::PusherHealth> health);
    void set_targets(std::vector<relay::Target> targets);
    void set_held(std::set<std::string> held);
    // The callbacks the bot handed over, called as the relay's thread would.
    void change(bool live);
    void unhold(const std::vector<std::string>& names);

    void start(relay::ChangeCallback on_change) override;
    void stop() override {}
    std::string ingest_url() const override { return "rtmp://127.0.0.1:1935/live"; }
    bool is_live() override;
    void set_platform_targets(const relay::PlatformTargets&) override {}
    void add_manual(const std::string& name, const std::string& url, const std::string& key) override;
    void remove_manual(const std::string& name) override;
    std::vector<relay::Target> list_targets() const override;
    void pause(const std::vector<std::string>&, double) override {}
    bool hold(const std::string&) override { return false; }
    bool release(const std::string&) override { return false; }
    std::set<std::string> held() const override;
    std::vector<std::string> clear_holds() override { return {}; }
    bool watch_alive() const override;
    relay::Rates rates() const override { return {}; }
    double pusher_uptime(const std::string&) const override { return 0; }
    int pusher_starts(const std::string&) const override { return 0; }
    std::map<std::string, relay::PusherHealth> pusher_health() const override;
    void use_sealed(std::shared_ptr<relay::SealedStore>) override {}
    void load_sealed(const nlohmann::json&, const nlohmann::json&) override {}
    void forget_secrets() override {}
    void set_on_change(relay::ChangeCallback callback) override;
    void set_before_live(relay::BeforeLiveCallback) override {}
    void set_on_unhold(relay::UnholdCallback callback) override;
    void set_rec_part(const std::string&) override {}
    std::filesystem::path rec_root() const override { return {}; }
    std::vector<std::string> rec_parts() const override { return {}; }
    relay::Journal rec_journal(const std::string&) const override { return {}; }
    bool rec_busy(const std::string&) const override { return false; }
    void rec_drop(const std::string&) override {}

private:
    mutable std::mutex mutex_;
    bool live_ = false;
    bool alive_ = true;
    std::map<std::string, relay::PusherHealth> health_;
    std::vector<relay::Target> targets_;
    std::set<std::string> held_;
    relay::ChangeCallback on_change_;
    relay::UnholdCallback on_unhold_;
};

}  // namespace lumar::testing
