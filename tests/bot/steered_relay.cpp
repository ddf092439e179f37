/*
 * A relay double whose reports are set by the test and read back by the overridden queries, with
 * every field guarded by one mutex so test and bot threads can both call it. change and unhold
 * play the relay's thread: they copy the stored callback under the lock and call it after
 * releasing it, so a callback that calls back into the relay does not deadlock on the
 * non-recursive mutex. Receiver restarts are counted whether they succeed or fail.
 */
#include "tests/bot/steered_relay.hpp"

namespace lumar::testing {

void SteeredRelay::set_live(bool live) {
    std::lock_guard lock(mutex_);
    live_ = live;
}

void SteeredRelay::set_alive(bool alive) {
    std::lock_guard lock(mutex_);
    alive_ = alive;
}

void SteeredRelay::set_health(std::map<std::string, relay::PusherHealth> health) {
    std::lock_guard lock(mutex_);
    health_ = std::move(health);
}

void SteeredRelay::set_targets(std::vector<relay::Target> targets) {
    std::lock_guard lock(mutex_);
    targets_ = std::move(targets);
}

void SteeredRelay::set_held(std::set<std::string> held) {
    std::lock_guard lock(mutex_);
    held_ = std::move(held);
}

void SteeredRelay::kill_receiver(bool restart_fails) {
    std::lock_guard lock(mutex_);
    receiver_down_ = true;
    restart_fails_ = restart_fails;
}

int SteeredRelay::receiver_restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

bool SteeredRelay::receiver_down() const {
    std::lock_guard lock(mutex_);
    return receiver_down_;
}

// While the receiver is up, a restart does nothing and is not counted. For example, after
// kill_receiver(true), two calls leave restarts_ at 2 and the receiver still down.
bool SteeredRelay::restart_receiver() {
    std::lock_guard lock(mutex_);
    if (!receiver_down_) return false;
    ++restarts_;
    if (restart_fails_) return false;
    receiver_down_ = false;
    return true;
}

// live_ is stored before the callback runs, so is_live already reports the new state inside it.
void SteeredRelay::change(bool live) {
    relay::ChangeCallback callback;
    {
        std::lock_guard lock(mutex_);
        live_ = live;
        callback = on_change_;
    }
    if (callback) callback(live);
}

void SteeredRelay::unhold(const std::vector<std::string>& names) {
    relay::UnholdCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_unhold_;
    }
    if (callback) callback(names);
}

// Only the callback is stored; no thread is started.
void SteeredRelay::start(relay::ChangeCallback on_change) { set_on_change(std::move(on_change)); }

bool SteeredRelay::is_live() {
    std::lock_guard lock(mutex_);
    return live_;
}

void SteeredRelay::add_manual(const std::string& name, const std::string& url, const std::string& key) {
    // The reserved-name check runs before locking, and a refused name throws with targets_
    // unchanged.
    if (relay::reserved_output_name(name)) throw relay::TargetRefused("имя занято");
    std::lock_guard lock(mutex_);
    targets_.push_back({.name = name, .url = url, .key = key, .kind = std::string(relay::MANUAL)});
}

void SteeredRelay::remove_manual(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Only a manual target with this name is removed: a platform target with the same name stays,
    // and an unknown name changes nothing.
    std::erase_if(targets_, [&name](const relay::Target& t) { return t.name == name && t.kind == relay::MANUAL; });
}

std::vector<relay::Target> SteeredRelay::list_targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

std::set<std::string> SteeredRelay::held() const {
    std::lock_guard lock(mutex_);
    // Holds are reported only while live. The stored set survives a drop and shows again once live
    // is set back.
    return live_ ? held_ : std::set<std::string>{};
}

bool SteeredRelay::watch_alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

std::map<std::string, relay::PusherHealth> SteeredRelay::pusher_health() const {
    std::lock_guard lock(mutex_);
    return health_;
}

void SteeredRelay::set_on_change(relay::ChangeCallback callback) {
    std::lock_guard lock(mutex_);
    on_change_ = std::move(callback);
}

void SteeredRelay::set_on_unhold(relay::UnholdCallback callback) {
    std::lock_guard lock(mutex_);
    on_unhold_ = std::move(callback);
}

}  // namespace lumar::testing
