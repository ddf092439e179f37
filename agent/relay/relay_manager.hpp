// The relay: starts the local receiver, pushes its one stream to every target with one
// ffmpeg per target, records the part audio, keeps targets and holds on disk, and
// watches the receiver on a thread of its own ("relay-watch"). Every public operation
// may be called from any thread; the object owns the receiver, pushers and recorder, and
// must be held by a shared_ptr (the watch thread keeps it alive until it ends).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "agent/base/clock.hpp"
#include "agent/os/process.hpp"
#include "agent/relay/constants.hpp"
#include "agent/relay/rates.hpp"
#include "agent/relay/receiver.hpp"
#include "agent/relay/relay.hpp"

namespace lumar::relay {

using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

struct RelayOptions {
    std::filesystem::path home;  // the relay's own folder (the agent home's "relay")
    std::string mediamtx;        // receiver program
    std::string ffmpeg;
    int rtmp_port = DEFAULT_RTMP_PORT;
    int api_port = DEFAULT_API_PORT;
    std::optional<Ingest> ingest;        // cloud mode only; its ports replace the two above
    std::optional<LocalLogins> logins;   // computer only; default: new random ones
    std::shared_ptr<Clock> clock;        // default: the system clock
    std::shared_ptr<ReceiverApi> api;    // default: HTTP to the receiver's API port
    FreeSpace free_space;                // default: the file system's free space; nullopt = unknown
};

// The ffmpeg command line of a pusher that copies `input` to the RTMP address `output`.
std::vector<std::string> pusher_argv(const std::string& ffmpeg, const std::string& input, const std::string& output);

class RelayManager final : public Relay, public std::enable_shared_from_this<RelayManager> {
public:
    // Makes the folder and loads the manual outputs, platform targets and holds. Starts nothing.
    explicit RelayManager(RelayOptions options);
    ~RelayManager() override;
    RelayManager(const RelayManager&) = delete;
    RelayManager& operator=(const RelayManager&) = delete;

    void start(ChangeCallback on_change = {}) override;
    void stop() override;
    std::string ingest_url() const override;
    bool is_live() override;

    void set_platform_targets(const PlatformTargets& targets) override;
    void add_manual(const std::string& name, const std::string& url, const std::string& key) override;
    void remove_manual(const std::string& name) override;
    std::vector<Target> list_targets() const override;

    void pause(const std::vector<std::string>& names, double seconds) override;
    bool hold(const std::string& name) override;
    bool release(const std::string& name) override;
    std::set<std::string> held() const override;
    std::vector<std::string> clear_holds() override;

    bool watch_alive() const override;
    bool receiver_down() const override;
    bool restart_receiver() override;
    Rates rates() const override;
    double pusher_uptime(const std::string& name) const override;
    int pusher_starts(const std::string& name) const override;
    std::map<std::string, PusherHealth> pusher_health() const override;

    void use_sealed(std::shared_ptr<SealedStore> store) override;
    void load_sealed(const nlohmann::json& manual_rows, const nlohmann::json& platform_rows) override;
    void forget_secrets() override;

    void set_on_change(ChangeCallback callback) override;
    void set_before_live(BeforeLiveCallback callback) override;
    void set_on_unhold(UnholdCallback callback) override;

    void set_rec_part(const std::string& part) override;
    std::filesystem::path rec_root() const override;
    std::vector<std::string> rec_parts() const override;
    Journal rec_journal(const std::string& part) const override;
    bool rec_busy(const std::string& part) const override;
    void rec_drop(const std::string& part) override;

    // One watch pass: the watch thread runs it every WATCH_EVERY; tests call it with a
    // fake clock. Returns whether a stream is present.
    bool tick();

private:
    struct Pusher {
        std::optional<os::Child> child;
        std::string address;
        MonoTime since_mono{};
        WallTime since_wall{};
        int starts = 0;
        // The starts during the present stream; cleared when the stream goes.
        std::deque<MonoTime> recent;
        int fails = 0;
        std::optional<MonoTime> not_before;
    };

    enum class Opus { unknown, yes, no };

    struct Recorder {
        std::string wanted;
        std::optional<os::Child> child;
        std::string part;  // the part the running child records
        MonoTime started{};
        std::optional<std::string> journal_part;
        Journal journal;
        std::optional<MonoTime> not_before;
        int fails = 0;
        std::set<std::string> logged;
        std::atomic<Opus> opus{Opus::unknown};
    };

    // What the lock-free readers see; replaced under view_mutex_ after every change.
    struct PusherView {
        std::optional<os::Child> child;
        MonoTime since{};
        int starts = 0;
        std::deque<MonoTime> recent;
    };
    struct View {
        std::vector<Target> targets;
        std::map<std::string, PusherView> pushers;
        std::set<std::string> holds;
        std::optional<os::Child> recorder;
        std::string recorder_part;
        Rates rates;
    };

    using Lock = std::unique_lock<std::recursive_timed_mutex>;
    using Labelled = std::vector<std::pair<std::string, os::Child>>;

    // relay_manager.cpp: targets, holds, files
    Target* find_target(const std::string& name);
    void load_files();
    void save_manual();
    void save_platform();
    void save_holds();
    void reset_backoff(const std::string& name);
    void publish();
    void reconcile_if_live();

    // watch.cpp: the loop, pushers, receiver, rates
    void watch_loop();
    // Sleeps until the next pass is due, WATCH_EVERY after the last one; while no stream
    // is present, the receiver is asked every READY_PROBE_EVERY and a stream it reports
    // ends the sleep at once.
    void wait_for_next_pass();
    void beat();
    void trouble(const std::exception_ptr& e);
    template <class F>
    void guarded(F&& fn);
    // The address the pushers and the recorder read from, with the reader's login.
    std::string read_url() const;
    std::string pull_address(std::string_view tag) const;
    void reconcile();
    void start_pusher(const Target& target, Pusher& pusher);
    void apply_failure(const std::string& name, Pusher& pusher, double lived, MonoTime now);
    void stop_children(const Labelled& children, const char* what);
    void new_stream_holds();
    void stream_gone();
    void measure_rates(const std::optional<nlohmann::json>& path, bool live);
    // Writes the configuration and starts the receiver; with `if_down`, only when none
    // runs now. True when one was started.
    bool start_receiver(bool if_down = false);
    void cloud_tick();
    bool record_forbidden() const;
    std::optional<nlohmann::json> fetch_path();

    // recording.cpp
    void record_step();
    void check_opus();
    void start_segment(const std::string& part, MonoTime now);
    std::optional<os::Child> take_recorder();
    void close_segment(const std::string& part);
    void record_platform_starts();
    void save_journal();
    void log_once(const std::string& occasion, const std::string& part, const std::string& line);

    RelayOptions options_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<ReceiverApi> api_;
    FreeSpace free_space_;
    int rtmp_port_;
    int api_port_;
    LocalLogins local_;  // computer only

    mutable std::recursive_timed_mutex mutex_;  // targets, pushers, holds, back-off, recording
    std::vector<Target> targets_;
    std::map<std::string, WallTime> set_at_;
    std::map<std::string, Pusher> pushers_;
    std::set<std::string> holds_;
    std::optional<MonoTime> gone_mono_;
    std::optional<WallTime> gone_wall_;
    std::shared_ptr<SealedStore> sealed_;
    Recorder rec_;

    mutable std::mutex view_mutex_;
    View view_;

    mutable std::mutex receiver_mutex_;
    std::optional<os::Child> receiver_;
    bool receiver_exit_told_ = false;  // watch thread only
    bool record_flag_ = false;         // cloud: whether the receiver records now

    mutable std::mutex callback_mutex_;
    ChangeCallback on_change_;
    BeforeLiveCallback before_live_;
    UnholdCallback on_unhold_;

    // Watch thread state.
    bool was_live_ = false;
    std::mutex meter_mutex_;
    RateMeter meter_;
    std::map<std::string, MonoTime> trouble_told_;

    std::atomic<bool> live_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> watch_running_{false};
    std::atomic<MonoTime::rep> heartbeat_{0};
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cv_;
    std::thread watch_;
};

}  // namespace lumar::relay
