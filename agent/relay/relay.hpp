// The relay as the bot and the settings page see it: targets, holds, health, rates and
// the part audio recordings. Every operation may be called from any thread; the bot is
// tested against a fake of this interface. Implementations own their child processes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/relay/journal.hpp"
#include "agent/relay/targets.hpp"

namespace lumar::relay {

// Stream rates in megabits per second; `present` is false while no stream is measured.
struct Rates {
    bool present = false;
    std::optional<double> in;
    std::map<std::string, std::optional<double>> out;
};

struct PusherHealth {
    int starts = 0;
    // Starts within RECENT_WINDOW during the present stream: a stream's end clears them.
    int starts_3min = 0;
    std::optional<double> uptime;  // seconds, while the pusher process is alive
    bool alive = false;
    bool held = false;
};

// Where target saves go while the phone lock keeps the secrets ("manual" or "targets").
class SealedStore {
public:
    virtual ~SealedStore() = default;
    virtual void relay_save(const std::string& kind, const nlohmann::ordered_json& rows) = 0;
};

using ChangeCallback = std::function<void(bool live)>;
using BeforeLiveCallback = std::function<void()>;
using UnholdCallback = std::function<void(const std::vector<std::string>& names)>;

// Platform name -> (url, key), in the caller's order.
using PlatformTargets = std::vector<std::pair<std::string, std::pair<std::string, std::string>>>;

class Relay {
public:
    virtual ~Relay() = default;

    virtual void start(ChangeCallback on_change = {}) = 0;
    virtual void stop() = 0;
    virtual std::string ingest_url() const = 0;
    virtual bool is_live() = 0;

    virtual void set_platform_targets(const PlatformTargets& targets) = 0;
    // Throws TargetRefused for a name the relay keeps for itself.
    virtual void add_manual(const std::string& name, const std::string& url, const std::string& key) = 0;
    virtual void remove_manual(const std::string& name) = 0;
    virtual std::vector<Target> list_targets() const = 0;

    virtual void pause(const std::vector<std::string>& names, double seconds) = 0;
    virtual bool hold(const std::string& name) = 0;
    virtual bool release(const std::string& name) = 0;
    virtual std::set<std::string> held() const = 0;
    virtual std::vector<std::string> clear_holds() = 0;

    virtual bool watch_alive() const = 0;
    // The receiver on the computer has exited and runs no more (OBS and the pushers lost
    // it); a relay without one of its own to watch says false.
    virtual bool receiver_down() const { return false; }
    // Starts that receiver again when it is down; true when a new one was started.
    virtual bool restart_receiver() { return false; }
    virtual Rates rates() const = 0;
    virtual double pusher_uptime(const std::string& name) const = 0;
    virtual int pusher_starts(const std::string& name) const = 0;
    virtual std::map<std::string, PusherHealth> pusher_health() const = 0;

    virtual void use_sealed(std::shared_ptr<SealedStore> store) = 0;
    virtual void load_sealed(const nlohmann::json& manual_rows, const nlohmann::json& platform_rows) = 0;
    virtual void forget_secrets() = 0;

    virtual void set_on_change(ChangeCallback callback) = 0;
    virtual void set_before_live(BeforeLiveCallback callback) = 0;
    virtual void set_on_unhold(UnholdCallback callback) = 0;

    virtual void set_rec_part(const std::string& part) = 0;
    virtual std::filesystem::path rec_root() const = 0;
    virtual std::vector<std::string> rec_parts() const = 0;
    virtual Journal rec_journal(const std::string& part) const = 0;
    virtual bool rec_busy(const std::string& part) const = 0;
    virtual void rec_drop(const std::string& part) = 0;
};

}  // namespace lumar::relay
