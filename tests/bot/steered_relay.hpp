// A relay for bot tests: what it reports (stream present, its watch alive, pusher
// health, targets, holds) is set by the test; adding and removing manual outputs change
// the target list. Any thread.
#pragma once

#include <mutex>

#include "tests/bot/idle_relay.hpp"

namespace lumar::testing {

class SteeredRelay final : public IdleRelay {
public:
    void set_live(bool live);
    void set_alive(bool alive);
    void set_health(std::map<std::string, relay::PusherHealth> health);
    void set_targets(std::vector<relay::Target> targets);
    void set_held(std::set<std::string> held);
    // The receiver dies; a restart brings it back unless `restart_fails`.
    void kill_receiver(bool restart_fails = false);
    int receiver_restarts() const;
    // The callbacks the bot handed over, called as the relay's thread would.
    void change(bool live);
    void unhold(const std::vector<std::string>& names);

    void start(relay::ChangeCallback on_change) override;
    bool is_live() override;
    void add_manual(const std::string& name, const std::string& url, const std::string& key) override;
    void remove_manual(const std::string& name) override;
    std::vector<relay::Target> list_targets() const override;
    std::set<std::string> held() const override;
    bool watch_alive() const override;
    bool receiver_down() const override;
    bool restart_receiver() override;
    std::map<std::string, relay::PusherHealth> pusher_health() const override;
    void set_on_change(relay::ChangeCallback callback) override;
    void set_on_unhold(relay::UnholdCallback callback) override;

private:
    mutable std::mutex mutex_;
    bool live_ = false;
    bool alive_ = true;
    bool receiver_down_ = false;
    bool restart_fails_ = false;
    int restarts_ = 0;
    std::map<std::string, relay::PusherHealth> health_;
    std::vector<relay::Target> targets_;
    std::set<std::string> held_;
    relay::ChangeCallback on_change_;
    relay::UnholdCallback on_unhold_;
};

}  // namespace lumar::testing
