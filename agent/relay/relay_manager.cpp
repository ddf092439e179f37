/*
 * Implements the relay on top of the receiver's API. Targets, holds, pusher bookkeeping and
 * recording state live under mutex_, and each change ends with publish, which copies them into
 * view_ so readers only take view_mutex_. Targets and holds are kept as private files in the home
 * folder; once a sealed store is set, target saves go to it instead. Operations that change what
 * should be pushed call reconcile_if_live after releasing their own lock. start launches the
 * receiver and the watch thread, while stop tells the loop to quit, stops every child it can
 * reach, and waits a bounded time for the thread.
 */
#include "agent/relay/relay_manager.hpp"

#include <algorithm>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/relay/times.hpp"

namespace lumar::relay {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {


std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The error kind plus its message cut by utf8::cut at 200, so log lines stay short.
std::string short_error(const std::exception& e) { return error_kind(e) + ": " + utf8::cut(e.what(), 200); }

}  // namespace

// A supplied api replaces HTTP entirely. Otherwise the ingest slot (cloud) picks the port and API
// login, and without a slot the plain ports and local logins are used; local logins are random
// unless options carry them.
RelayManager::RelayManager(RelayOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()),
      rtmp_port_(options_.ingest ? options_.ingest->rtmp_port : options_.rtmp_port),
      api_port_(options_.ingest ? options_.ingest->api_port : options_.api_port),
      local_(options_.logins ? *options_.logins : random_logins()) {
    if (options_.api) {
        api_ = options_.api;
    } else if (options_.ingest) {
        api_ = make_http_api(api_port_, ApiLogin{options_.ingest->api_user, options_.ingest->api_pass});
    } else {
        api_ = make_http_api(api_port_, ApiLogin{local_.api_user, local_.api_pass});
    }
    // By default this is the filesystem's available bytes, or nullopt on any error, which
    // start_segment treats as enough room.
    free_space_ = options_.free_space ? options_.free_space : [](const fs::path& p) -> std::optional<std::uint64_t> {
        std::error_code ec;
        auto info = fs::space(p, ec);
        if (ec) return std::nullopt;
        return info.available;
    };
    // The home folder is created before load_files reads from it, so a first run simply finds no
    // files.
    files::make_private_dir(options_.home);
    load_files();
}

// The watch thread holds a shared_ptr to this object, so the last reference can be dropped on that
// thread itself; joining there would deadlock, so the thread is detached instead.
RelayManager::~RelayManager() {
    if (!stopped_) stop();
    if (watch_.joinable()) {
        if (watch_.get_id() == std::this_thread::get_id()) {
            watch_.detach();
        } else {
            watch_.join();
        }
    }
}

// ---- files ----

void RelayManager::load_files() {
    Lock lock(mutex_);
    try {
        // If parsing throws partway, the rows parsed so far are still kept before the error is
        // logged.
        if (auto rows = read_target_file(options_.home / "manual_targets.json")) {
            std::vector<Target> read;
            try {
                parse_manual_rows(*rows, read);
            } catch (...) {
                for (auto& t : read) targets_.push_back(std::move(t));
                throw;
            }
            for (auto& t : read) targets_.push_back(std::move(t));
        }
    } catch (const std::exception& e) {
        log::error(LOG, "ручные цели раздачи не прочитались ({}) — без них", short_error(e));
    }

    json platform_rows = json::array();
    try {
        if (auto doc = read_target_file(options_.home / "targets.json")) {
            // Only the targets array of an object document is used; any other shape leaves no
            // platform rows.
            if (doc->is_object() && doc->contains("targets")) platform_rows = (*doc)["targets"];
        }
    } catch (const std::exception& e) {
        log::error(LOG, "цели площадок не прочитались ({}) — релей пустой", short_error(e));
    }
    // Goes through load_sealed with no manual rows, so disk rows get the same age filtering as
    // rows restored from the sealed store.
    load_sealed(json::array(), platform_rows);

    try {
        if (auto doc = read_target_file(options_.home / "held.json")) {
            HoldsFile h = parse_holds(*doc);
            holds_.insert(h.names.begin(), h.names.end());
            MonoTime now = clock_->mono();
            if (h.gone) {
                // The saved gone time is in epoch seconds. The monotonic gone time is rebuilt by
                // subtracting the elapsed wall time, clamped at zero: saved at 1000 and read at
                // 1300 puts gone_mono_ 300 s before now.
                gone_wall_ = WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(*h.gone)));
                double ago = std::max(0.0, seconds_of(clock_->wall()) - *h.gone);
                gone_mono_ = now - span(ago);
            } else {
                // The agent stopped while a stream was present: the next stream is a new broadcast.
                gone_mono_ = now - span(HOLD_GAP);
            }
        }
    } catch (const std::exception& e) {
        log::error(LOG, "стоп площадок не прочитался ({}) — без него", short_error(e));
    }
    publish();
}

void RelayManager::save_manual() {
    auto rows = nlohmann::ordered_json::array();
    for (const auto& t : targets_) {
        if (t.kind == MANUAL) rows.push_back(target_row(t));
    }
    try {
        if (sealed_) {
            sealed_->relay_save("manual", rows);
        } else {
            files::write_private(options_.home / "manual_targets.json", rows.dump());
        }
    } catch (const std::exception& e) {
        log::error(LOG, "ручные цели раздачи не сохранились на диск: {}", short_error(e));
    }
}

void RelayManager::save_platform() {
    auto rows = nlohmann::ordered_json::array();
    double now = seconds_of(clock_->wall());
    for (const auto& t : targets_) {
        // Only platform targets that pushable accepts are saved, each with its set time, or now if
        // none is recorded. With none left and no sealed store, the file is deleted rather than
        // written empty.
        if (t.kind != PLATFORM || !pushable(t)) continue;
        auto at = set_at_.find(t.name);
        rows.push_back(target_row(t, at == set_at_.end() ? now : seconds_of(at->second)));
    }
    try {
        if (sealed_) {
            sealed_->relay_save("targets", rows);
        } else if (rows.empty()) {
            std::error_code ec;
            fs::remove(options_.home / "targets.json", ec);
        } else {
            nlohmann::ordered_json doc;
            doc["targets"] = rows;
            files::write_private(options_.home / "targets.json", doc.dump());
        }
    } catch (const std::exception& e) {
        log::error(LOG, "цели площадок не сохранились на диск: {}", short_error(e));
    }
}

void RelayManager::save_holds() {
    try {
        fs::path file = options_.home / "held.json";
        // With no holds the file is removed, so the next load finds nothing; the gone time is
        // written only while it is known.
        if (holds_.empty()) {
            std::error_code ec;
            fs::remove(file, ec);
            return;
        }
        std::optional<double> gone;
        if (gone_wall_) gone = seconds_of(*gone_wall_);
        files::write_private(file, holds_text(holds_, gone));
    } catch (const std::exception& e) {
        log::error(LOG, "стоп площадок не сохранился на диск: {}", error_kind(e));
    }
}

Target* RelayManager::find_target(const std::string& name) {
    for (auto& t : targets_) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Clears the failure count and the wait of an existing pusher; an unknown name is not created
// here.
void RelayManager::reset_backoff(const std::string& name) {
    auto it = pushers_.find(name);
    if (it == pushers_.end()) return;
    it->second.fails = 0;
    it->second.not_before.reset();
}

// Builds the snapshot before taking view_mutex_, so that lock is held only for the swap. Rates
// carry over from the previous view, because they are not part of this state.
void RelayManager::publish() {
    View v;
    v.targets = targets_;
    for (const auto& [name, p] : pushers_) v.pushers[name] = {p.child, p.since_mono, p.starts, p.recent};
    v.holds = holds_;
    v.recorder = rec_.child;
    v.recorder_part = rec_.part;
    std::lock_guard guard(view_mutex_);
    v.rates = std::move(view_.rates);
    view_ = std::move(v);
}

// is_live asks the receiver before mutex_ is taken, so the API call never runs under the lock.
void RelayManager::reconcile_if_live() {
    if (!is_live()) return;
    Lock lock(mutex_);
    reconcile();
}

// ---- operations ----

std::string RelayManager::ingest_url() const {
    // In the cloud the reader's login is appended as percent-encoded query parameters; on the
    // computer the address is returned bare.
    std::string url = "rtmp://127.0.0.1:" + std::to_string(rtmp_port_) + "/" + std::string(INGEST_PATH);
    if (options_.ingest) {
        url += "?user=" + text::percent_encode(options_.ingest->read_user) +
               "&pass=" + text::percent_encode(options_.ingest->read_pass);
    }
    return url;
}

std::string RelayManager::read_url() const {
    // In the cloud the ingest address carries the reader's login already.
    if (options_.ingest) return ingest_url();
    return ingest_url() + "?user=" + text::percent_encode(local_.read_user) +
           "&pass=" + text::percent_encode(local_.read_pass);
}

// Live means the receiver reports the path with ready true; a failed fetch or any other shape
// counts as not live.
bool RelayManager::is_live() {
    auto path = fetch_path();
    return path && path->is_object() && path->value("ready", false) == true;
}

void RelayManager::set_platform_targets(const PlatformTargets& list) {
    std::vector<std::string> freed;
    {
        Lock lock(mutex_);
        for (const auto& [name, pair] : list) {
            Target t{name, pair.first, pair.second, true, std::string(PLATFORM)};
            Target* old = find_target(name);
            // Backoff is reset only when the full address changes. Sending the same target again
            // keeps its failure count but refreshes its set time.
            bool changed = !old || full_address(*old) != full_address(t);
            if (old) {
                *old = t;
            } else {
                targets_.push_back(t);
            }
            set_at_[name] = clock_->wall();
            if (changed) reset_backoff(name);
            // Giving a held platform a key and a URL with a scheme counts as a new broadcast and
            // lifts its hold. The freed names are logged in sorted order after the lock is
            // released.
            if (holds_.count(name) && !t.key.empty() && t.url.find("://") != std::string::npos) {
                holds_.erase(name);
                freed.push_back(name);
            }
        }
        save_platform();
        if (!freed.empty()) save_holds();
        publish();
    }
    if (!freed.empty()) {
        std::sort(freed.begin(), freed.end());
        log::info(LOG, "новый эфир на {}: стоп снят", joined(freed));
    }
    // Called after the lock is released, because reconcile_if_live checks liveness and then takes
    // mutex_ itself.
    reconcile_if_live();
}

void RelayManager::add_manual(const std::string& name, const std::string& url, const std::string& key) {
    // Empty and reserved names are refused before any state is touched.
    if (name.empty() || reserved_output_name(name)) throw TargetRefused("это имя выхода занято");
    {
        Lock lock(mutex_);
        Target t{name, url, key, true, std::string(MANUAL)};
        if (Target* old = find_target(name)) {
            *old = t;
        } else {
            targets_.push_back(t);
        }
        // Adding a manual target again always resets its backoff, even when the address is the
        // same.
        reset_backoff(name);
        save_manual();
        publish();
    }
    reconcile_if_live();
}

void RelayManager::remove_manual(const std::string& name) {
    Lock lock(mutex_);
    // Only a manual target of that name is removed; a platform target with the same name stays.
    auto it = std::find_if(targets_.begin(), targets_.end(),
                           [&](const Target& t) { return t.name == name && t.kind == MANUAL; });
    if (it == targets_.end()) return;
    targets_.erase(it);
    auto p = pushers_.find(name);
    if (p != pushers_.end() && p->second.child) {
        Labelled stop{{name, *p->second.child}};
        p->second.child.reset();
        stop_children(stop, "пушер");
    }
    save_manual();
    publish();
}

std::vector<Target> RelayManager::list_targets() const {
    std::lock_guard guard(view_mutex_);
    return view_.targets;
}

void RelayManager::pause(const std::vector<std::string>& names, double seconds) {
    Lock lock(mutex_);
    Labelled stop;
    for (const auto& name : names) {
        // operator[] creates an entry for an unknown name, so the pause applies even before that
        // pusher's first start.
        auto& p = pushers_[name];
        if (p.child) stop.emplace_back(name, *p.child);
        p.child.reset();
    }
    stop_children(stop, "пушер");
    // A negative duration is clamped to zero. Every named pusher waits until this point, whether
    // or not it was running.
    MonoTime until = clock_->mono() + span(std::max(0.0, seconds));
    for (const auto& name : names) pushers_[name].not_before = until;
    publish();
}

bool RelayManager::hold(const std::string& name) {
    {
        Lock lock(mutex_);
        // Only known targets can be held. The pusher is stopped and its backoff and recent starts
        // are cleared; its rate samples are then dropped under meter_mutex_, so a later release
        // measures from scratch.
        if (!find_target(name)) return false;
        holds_.insert(name);
        auto& p = pushers_[name];
        if (p.child) {
            Labelled stop{{name, *p.child}};
            p.child.reset();
            stop_children(stop, "пушер");
        }
        reset_backoff(name);
        p.recent.clear();
        save_holds();
        publish();
    }
    {
        std::lock_guard guard(meter_mutex_);
        meter_.forget(name);
    }
    log::info(LOG, "площадка {} остановлена вручную до конца эфира", name);
    return true;
}

bool RelayManager::release(const std::string& name) {
    {
        Lock lock(mutex_);
        // Returns false for a name that was not held; otherwise backoff is cleared so the pusher
        // may start at the next reconcile.
        if (!holds_.erase(name)) return false;
        reset_backoff(name);
        save_holds();
        publish();
    }
    log::info(LOG, "площадка {} снова получает поток", name);
    reconcile_if_live();
    return true;
}

std::set<std::string> RelayManager::held() const {
    // Holds are reported only while live_; between streams the answer is empty even if names are
    // still held.
    if (!live_) return {};
    std::lock_guard guard(view_mutex_);
    return view_.holds;
}

std::vector<std::string> RelayManager::clear_holds() {
    std::vector<std::string> names;
    {
        Lock lock(mutex_);
        // The names come from a set, so they are returned and logged in sorted order.
        names.assign(holds_.begin(), holds_.end());
        holds_.clear();
        save_holds();
        publish();
    }
    if (!names.empty()) log::info(LOG, "стоп снят со всех: {}", joined(names));
    return names;
}

bool RelayManager::watch_alive() const {
    // Alive means the loop is marked running and its last heartbeat, stored as a monotonic
    // duration count, is no older than WATCH_STALE.
    if (!watch_running_) return false;
    MonoTime beat{MonoTime::duration(heartbeat_.load())};
    return clock_->mono() - beat <= span(WATCH_STALE);
}

Rates RelayManager::rates() const {
    std::lock_guard guard(view_mutex_);
    return view_.rates;
}

double RelayManager::pusher_uptime(const std::string& name) const {
    std::lock_guard guard(view_mutex_);
    auto it = view_.pushers.find(name);
    if (it == view_.pushers.end() || !it->second.child || !it->second.child->running()) return 0;
    return std::chrono::duration<double>(clock_->mono() - it->second.since).count();
}

int RelayManager::pusher_starts(const std::string& name) const {
    std::lock_guard guard(view_mutex_);
    auto it = view_.pushers.find(name);
    return it == view_.pushers.end() ? 0 : it->second.starts;
}

std::map<std::string, PusherHealth> RelayManager::pusher_health() const {
    std::lock_guard guard(view_mutex_);
    MonoTime now = clock_->mono();
    std::map<std::string, PusherHealth> out;
    // Every target gets an entry even without a pusher; a pusher with no target appears only if it
    // has started or still has a child.
    for (const auto& t : view_.targets) out[t.name];
    for (const auto& [name, p] : view_.pushers) {
        if (p.starts == 0 && !p.child && !out.count(name)) continue;
        auto& h = out[name];
        h.starts = p.starts;
        // Of the recent start times, only those within RECENT_WINDOW of now are counted.
        h.starts_3min = static_cast<int>(std::count_if(p.recent.begin(), p.recent.end(),
                                                       [&](MonoTime t) { return now - t <= span(RECENT_WINDOW); }));
        h.alive = p.child && p.child->running();
        if (h.alive) h.uptime = std::chrono::duration<double>(now - p.since).count();
    }
    for (auto& [name, h] : out) h.held = view_.holds.count(name) > 0;
    return out;
}

void RelayManager::use_sealed(std::shared_ptr<SealedStore> store) {
    Lock lock(mutex_);
    sealed_ = std::move(store);
}

void RelayManager::load_sealed(const json& manual_rows, const json& platform_rows) {
    bool restored_any = false;
    {
        Lock lock(mutex_);
        std::vector<Target> manual;
        try {
            // Null manual rows are skipped. A parse failure is logged and the rows parsed before
            // it are kept.
            if (!manual_rows.is_null()) parse_manual_rows(manual_rows, manual);
        } catch (const std::exception& e) {
            log::error(LOG, "ручные цели раздачи не прочитались ({}) — без них", short_error(e));
        }
        for (auto& t : manual) {
            if (Target* old = find_target(t.name)) {
                *old = t;
            } else {
                targets_.push_back(t);
            }
        }
        double now = seconds_of(clock_->wall());
        // The callback tells accept_platform_rows which names already exist. Restored rows keep
        // their saved set time, and stale rows cause a save so the file no longer holds them.
        Restore r = accept_platform_rows(platform_rows, now, [&](const std::string& n) { return find_target(n) != nullptr; });
        std::vector<std::string> told;
        for (auto& row : r.restored) {
            set_at_[row.target.name] =
                WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(row.at)));
            told.push_back(fmt::format("{} ({:.1f} ч)", row.target.name, row.age / 3600));
            targets_.push_back(std::move(row.target));
        }
        if (!told.empty()) log::info(LOG, "цели площадок восстановлены после перезапуска: {}", joined(told));
        if (!r.stale.empty()) {
            log::info(LOG, "цели площадок старше {} ч не восстановлены: {}", static_cast<int>(PLATFORM_TTL / 3600),
                      joined(r.stale));
            save_platform();
        }
        restored_any = !manual.empty() || !r.restored.empty();
        publish();
    }
    // Reconciles only when something was restored and the watch thread runs, so the call made
    // during construction never reaches the receiver.
    if (restored_any && watch_running_) reconcile_if_live();
}

// Drops every target and set time from memory; files and holds are not touched here.
void RelayManager::forget_secrets() {
    Lock lock(mutex_);
    targets_.clear();
    set_at_.clear();
    publish();
}

void RelayManager::set_on_change(ChangeCallback callback) {
    std::lock_guard guard(callback_mutex_);
    on_change_ = std::move(callback);
}

void RelayManager::set_before_live(BeforeLiveCallback callback) {
    std::lock_guard guard(callback_mutex_);
    before_live_ = std::move(callback);
}

void RelayManager::set_on_unhold(UnholdCallback callback) {
    std::lock_guard guard(callback_mutex_);
    on_unhold_ = std::move(callback);
}

// ---- start and stop ----

void RelayManager::start(ChangeCallback on_change) {
    // A receiver that fails to start is logged, and the watch thread starts anyway.
    if (on_change) set_on_change(std::move(on_change));
    try {
        start_receiver();
    } catch (const std::exception& e) {
        log::error(LOG, "приёмник раздачи не запустился: {}", short_error(e));
    }
    // The heartbeat is set before running is marked, so watch_alive never sees a stale beat right
    // after start. The thread's shared_ptr keeps this object alive until the loop ends.
    beat();
    watch_running_ = true;
    watch_ = std::thread([self = shared_from_this()] { self->watch_loop(); });
}

void RelayManager::stop() {
    // quit_ is set under sleep_mutex_ before the notify, so a loop waiting on sleep_cv_ cannot
    // miss it.
    stopped_ = true;
    {
        std::lock_guard guard(sleep_mutex_);
        quit_ = true;
    }
    sleep_cv_.notify_all();

    // A watch pass may hold the lock while it stops pushers; past LOCK_WAIT the children
    // known to the readers' view are stopped anyway, so that stop() never hangs.
    Lock lock(mutex_, std::defer_lock);
    bool locked = lock.try_lock_for(span(LOCK_WAIT));
    std::vector<os::Child> children;
    std::string closing;
    // With the lock, the pushers and recorder are taken from live state and cleared. Without it,
    // only the view's copies are stopped and the state is left as it is.
    if (locked) {
        for (auto& [name, p] : pushers_) {
            if (p.child) children.push_back(*p.child);
            p.child.reset();
        }
        if (auto child = take_recorder()) children.push_back(*child);
        closing = rec_.part;
    } else {
        std::lock_guard guard(view_mutex_);
        for (const auto& [name, p] : view_.pushers) {
            if (p.child) children.push_back(*p.child);
        }
        if (view_.recorder) children.push_back(*view_.recorder);
    }
    {
        std::lock_guard guard(receiver_mutex_);
        if (receiver_) children.push_back(*receiver_);
    }
    // The receiver is stopped together with the others, all within RECEIVER_GRACE seconds
    // converted to milliseconds.
    os::stop_all(children, std::chrono::milliseconds(static_cast<int>(RECEIVER_GRACE * 1000)));
    for (const auto& c : children) {
        if (c.running()) log::warning(LOG, "процесс {} раздачи не погасился", c.pid());
    }
    if (locked) {
        // The segment is closed only when the lock was won; otherwise the journal keeps an open
        // last segment.
        close_segment(closing);
        publish();
        lock.unlock();
    }

    if (watch_.joinable() && watch_.get_id() != std::this_thread::get_id()) {
        // The loop ends after its current pass; a pass stuck in a callback is left behind.
        std::unique_lock wait(sleep_mutex_);
        // Waits up to WATCH_JOIN_WAIT for watch_running_ to turn false, and detaches the thread if
        // it does not, so stop always returns.
        bool ended = sleep_cv_.wait_for(wait, span(WATCH_JOIN_WAIT), [&] { return !watch_running_; });
        wait.unlock();
        if (ended) {
            watch_.join();
        } else {
            watch_.detach();
        }
    }
}

}  // namespace lumar::relay
