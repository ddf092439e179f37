// A relay that does nothing: no stream, no targets, a watch that is always alive. Bot
// test relays derive from it and override only what their tests look at. Any thread.
#pragma once

#include "agent/relay/relay.hpp"

namespace lumar::testing {

// Every method does nothing or returns a fixed neutral value, so a derived test relay overrides
// only the calls its test looks at.
class IdleRelay : public relay::Relay {
public:
    void start(relay::ChangeCallback) override {}
    void stop() override {}
    // A fixed local address; no server listens behind it.
    std::string ingest_url() const override { return "rtmp://127.0.0.1:1935/live"; }
    // Never live, so code that needs a running stream takes its not-live path.
    bool is_live() override { return false; }
    void set_platform_targets(const relay::PlatformTargets&) override {}
    void add_manual(const std::string&, const std::string&, const std::string&) override {}
    void remove_manual(const std::string&) override {}
    std::vector<relay::Target> list_targets() const override { return {}; }
    void pause(const std::vector<std::string>&, double) override {}
    // Hold and release both return false and held() stays empty, so nothing is ever held.
    bool hold(const std::string&) override { return false; }
    bool release(const std::string&) override { return false; }
    std::set<std::string> held() const override { return {}; }
    std::vector<std::string> clear_holds() override { return {}; }
    // The watch always reports alive, so nothing treats the relay as dead.
    bool watch_alive() const override { return true; }
    relay::Rates rates() const override { return {}; }
    // Zero uptime and zero starts for any pusher name.
    double pusher_uptime(const std::string&) const override { return 0; }
    int pusher_starts(const std::string&) const override { return 0; }
    std::map<std::string, relay::PusherHealth> pusher_health() const override { return {}; }
    // The sealed store and rows it is given are dropped; later reads see nothing loaded.
    void use_sealed(std::shared_ptr<relay::SealedStore>) override {}
    void load_sealed(const nlohmann::json&, const nlohmann::json&) override {}
    void forget_secrets() override {}
    void set_on_change(relay::ChangeCallback) override {}
    void set_before_live(relay::BeforeLiveCallback) override {}
    void set_on_unhold(relay::UnholdCallback) override {}
    void set_rec_part(const std::string&) override {}
    // An empty path, with no recording parts and no journal entries for any part.
    std::filesystem::path rec_root() const override { return {}; }
    std::vector<std::string> rec_parts() const override { return {}; }
    relay::Journal rec_journal(const std::string&) const override { return {}; }
    bool rec_busy(const std::string&) const override { return false; }
    void rec_drop(const std::string&) override {}
};

}  // namespace lumar::testing
