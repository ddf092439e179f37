// The watch loop and everything it drives: liveness, pushers, the receiver and rates.
#include <pthread.h>

#include <algorithm>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/relay/relay_manager.hpp"
#include "agent/relay/times.hpp"

namespace lumar::relay {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The receiver API calls: the live path's state, whose "ready" field tick reads, and the RTMP
// connection list, up to 1000 items per page.
constexpr const char* PATH_LIVE = "/v3/paths/get/live";
constexpr const char* RTMP_CONNS = "/v3/rtmpconns/list?itemsPerPage=1000";

// Truncates to whole milliseconds: 1.2345 s gives 1234 ms.
std::chrono::milliseconds span_ms(double seconds) { return std::chrono::milliseconds(static_cast<long>(seconds * 1000)); }

// Negative when `to` is earlier than `from`.
double seconds_between(MonoTime from, MonoTime to) { return std::chrono::duration<double>(to - from).count(); }

// -1 marks a character that is not a hex digit, so percent_decode leaves that sequence as it
// stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" becomes a space and "%XY" becomes the byte XY. A "%" without two hex digits after it is
// kept: "a%2Fb+c" gives "a/b c", and "50%" stays "50%".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The first value of `key` in a query string.
std::string query_value(std::string_view query, std::string_view key) {
    // Pairs are split at "&", and keys and values are decoded before comparing. A pair with no "="
    // is skipped. With key "k", "a=1&k=x%20y&k=2" gives "x y"; no match gives an empty string.
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && percent_decode(pair.substr(0, eq)) == key) {
            return percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// The field's JSON text, so a string keeps its quotes; empty when the field or the object is
// absent. The rate meter takes it as the reading's identity.
std::string identity_of(const json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return {};
    return obj[key].dump();
}

}  // namespace

// Stores the monotonic clock's raw tick count, so it can be read without a lock.
void RelayManager::beat() { heartbeat_ = clock_->mono().time_since_epoch().count(); }

void RelayManager::watch_loop() {
    pthread_setname_np(pthread_self(), "relay-watch");
    while (!quit_) {
        // The heartbeat is stamped on both sides of a pass, so a long pass leaves a fresh stamp
        // when it ends. guarded keeps an exception from ending the loop.
        beat();
        guarded([&] { tick(); });
        beat();
        wait_for_next_pass();
    }
    {
        // The flag is cleared under sleep_mutex_ and followed by notify_all, so a thread waiting
        // on sleep_cv_ for it cannot miss the change.
        std::lock_guard guard(sleep_mutex_);
        watch_running_ = false;
    }
    sleep_cv_.notify_all();
}

void RelayManager::wait_for_next_pass() {
    // Timed with std::chrono::steady_clock rather than clock_, so the sleep follows real time even
    // when clock_ is a fake.
    auto next_pass = std::chrono::steady_clock::now() + span(WATCH_EVERY);
    while (true) {
        // With a stream present it sleeps straight to the deadline. Without one it wakes every
        // READY_PROBE_EVERY, but never later than the deadline.
        auto wake = live_ ? next_pass : std::min(next_pass, std::chrono::steady_clock::now() + span(READY_PROBE_EVERY));
        {
            std::unique_lock lock(sleep_mutex_);
            // The predicate form returns true only when quit_ is set; a timeout returns false and
            // falls through to the checks below.
            if (sleep_cv_.wait_until(lock, wake, [&] { return quit_.load(); })) return;
        }
        // Once the deadline has passed, the pass is due. Before it, a stream that is_live reports
        // while none was seen ends the wait early.
        if (std::chrono::steady_clock::now() >= next_pass) return;
        // The receiver reports a new stream: the pass that starts the pushers runs now.
        if (!live_ && is_live()) return;
    }
}

void RelayManager::trouble(const std::exception_ptr& e) {
    // The cut text is both the log line and the key for repeat suppression.
    std::string text = utf8::cut(describe(e), 300);
    MonoTime now = clock_->mono();
    {
        std::lock_guard guard(meter_mutex_);
        auto it = trouble_told_.find(text);
        // The same text within TROUBLE_QUIET is dropped without renewing its time, so a lasting
        // fault is logged once per window. Older entries are pruned, so the map holds only texts
        // seen within the window.
        if (it != trouble_told_.end() && now - it->second < span(TROUBLE_QUIET)) return;
        std::erase_if(trouble_told_, [&](const auto& e) { return now - e.second >= span(TROUBLE_QUIET); });
        trouble_told_[text] = now;
    }
    log::error(LOG, "сторож раздачи: сбой, работаем дальше: {}", text);
}

template <class F>
void RelayManager::guarded(F&& fn) {
    // Any exception of any type becomes a rate-limited log line, so one failing step does not skip
    // the rest of the pass.
    try {
        fn();
    } catch (...) {
        trouble(std::current_exception());
    }
}

std::optional<json> RelayManager::fetch_path() { return api_->get(PATH_LIVE); }

bool RelayManager::tick() {
    // In cloud mode cloud_tick restarts the receiver, and it is guarded so the pass still reads
    // the stream. On a computer an exited receiver is only logged, once per exit; restarting it is
    // left to restart_receiver.
    if (options_.ingest) {
        guarded([&] { cloud_tick(); });
    } else {
        std::lock_guard guard(receiver_mutex_);
        if (receiver_ && !receiver_->running() && !receiver_exit_told_) {
            receiver_exit_told_ = true;
            log::error(LOG, "приёмник раздачи завершился с кодом {}: потока нет, пока его не запустят заново",
                       receiver_->exit_code().value_or(-1));
        }
    }
    auto path = fetch_path();
    // Live only when the API answered with an object whose "ready" is true; no answer counts as no
    // stream.
    bool live = path && path->is_object() && path->value("ready", false) == true;
    // Stored before anything else, so wait_for_next_pass picks the right sleep.
    live_ = live;
    // On the first live pass, holds are settled and before_live runs before reconcile can start
    // any pusher.
    if (live && !was_live_) {
        new_stream_holds();
        BeforeLiveCallback before;
        {
            std::lock_guard guard(callback_mutex_);
            // Callbacks are copied under callback_mutex_ and called after it is released.
            before = before_live_;
        }
        if (before) guarded(before);
    }
    if (live) {
        {
            // A throw from reconcile is not caught here: the pass ends and watch_loop's guarded
            // logs it. was_live_ then stays false, and the next pass treats the stream as new
            // again.
            Lock lock(mutex_);
            reconcile();
        }
        guarded([&] { record_step(); });
    } else if (was_live_) {
        // Only the first pass after the stream ends stops the pushers and the recorder.
        stream_gone();
    }
    // on_change fires only on a change of state, never on every pass.
    if (live != was_live_) {
        ChangeCallback change;
        {
            std::lock_guard guard(callback_mutex_);
            change = on_change_;
        }
        if (change) guarded([&] { change(live); });
    }
    was_live_ = live;
    try {
        // Measuring also runs without a stream, which clears the meters. On failure the published
        // rates are emptied, so readers do not see old figures.
        measure_rates(path, live);
    } catch (...) {
        {
            std::lock_guard guard(view_mutex_);
            view_.rates = {};
        }
        trouble(std::current_exception());
    }
    return live;
}

void RelayManager::new_stream_holds() {
    std::vector<std::string> freed;
    {
        Lock lock(mutex_);
        MonoTime now = clock_->mono();
        // Holds outlast a short break. They are all released only when the previous stream ended
        // at least HOLD_GAP ago; with no recorded end, they stay.
        if (!holds_.empty() && gone_mono_ && now - *gone_mono_ >= span(HOLD_GAP)) {
            freed.assign(holds_.begin(), holds_.end());
            holds_.clear();
        }
        // The end time is forgotten once a stream starts, so the gap is judged once per stream.
        gone_mono_.reset();
        gone_wall_.reset();
        // The file is rewritten when holds remain or were just freed. With neither there is
        // nothing to write.
        if (!holds_.empty() || !freed.empty()) save_holds();
        publish();
    }
    // Logging and on_unhold run after mutex_ is released.
    if (freed.empty()) return;
    std::string names;
    for (const auto& n : freed) names += (names.empty() ? "" : ", ") + n;
    log::info(LOG, "стоп снят со всех: {}", names);
    UnholdCallback unhold;
    {
        std::lock_guard guard(callback_mutex_);
        unhold = on_unhold_;
    }
    if (unhold) guarded([&] { unhold(freed); });
}

void RelayManager::stream_gone() {
    Lock lock(mutex_);
    // The end time that new_stream_holds measures HOLD_GAP from.
    gone_mono_ = clock_->mono();
    gone_wall_ = clock_->wall();
    Labelled children;
    for (auto& [name, p] : pushers_) {
        // Handles are dropped under the lock so reconcile sees no child. All children, the
        // recorder included, are then stopped in one call while the lock is still held.
        if (p.child) children.emplace_back(name, *p.child);
        p.child.reset();
        // The recent starts tell whether a platform takes this stream. A new stream's
        // starts say nothing of the kind: kept, they added up when OBS was started a
        // few times within minutes and called every platform refusing.
        p.recent.clear();
    }
    // Read before take_recorder, so close_segment gets the part the running child was recording.
    std::string part = rec_.part;
    if (auto child = take_recorder()) children.emplace_back(std::string(REC_TAG), *child);
    stop_children(children, "пушер");
    close_segment(part);
    if (!holds_.empty()) save_holds();
    publish();
}

std::string RelayManager::pull_address(std::string_view tag) const {
    std::string url = read_url();
    url += url.find('?') == std::string::npos ? "?" : "&";
    return url + std::string(TAG) + "=" + text::percent_encode(tag);
}

void RelayManager::reconcile() {
    // Must run with mutex_ held. After stop it starts nothing.
    if (stopped_) return;
    MonoTime now = clock_->mono();
    std::set<std::string> wanted;
    for (const auto& t : targets_) {
        // Wanted means pushable and not held.
        if (pushable(t) && !holds_.count(t.name)) wanted.insert(t.name);
    }
    Labelled stop;
    for (auto& [name, p] : pushers_) {
        if (!p.child) continue;
        const Target* target = wanted.count(name) ? find_target(name) : nullptr;
        if (!target) {
            stop.emplace_back(name, *p.child);
            p.child.reset();
            // Clearing not_before lets a target that is wanted again start at once.
            p.not_before.reset();
        } else if (!p.child->running()) {
            p.child.reset();
            // Exited on its own: the back-off depends on how long it lived.
            apply_failure(name, p, seconds_between(p.since_mono, now), now);
        } else if (p.address != full_address(*target)) {
            stop.emplace_back(name, *p.child);
            p.child.reset();
            p.not_before.reset();
        }
    }
    // Every outdated pusher is stopped before any new one starts.
    stop_children(stop, "пушер");
    for (const auto& t : targets_) {
        if (!wanted.count(t.name)) continue;
        // operator[] creates the entry on first need. Entries are never removed here, so counters
        // survive a target being dropped.
        auto& p = pushers_[t.name];
        // The clock is read again because stopping can take up to CHILD_GRACE.
        if (!p.child && (!p.not_before || clock_->mono() >= *p.not_before)) start_pusher(t, p);
    }
    publish();
}

std::vector<std::string> pusher_argv(const std::string& ffmpeg, const std::string& input, const std::string& output) {
    // -rw_timeout takes microseconds: a limit of 2.5 seconds becomes "2500000".
    auto micros = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1e6)); };
    // "-fpsprobesize 0": a copy needs no frame rate measured from the stream (the stream's
    // metadata carries it), and measuring it held every start up by forty frames, well
    // over a second. Each side has a time limit of its own: the first before "-i" is the
    // input's, the second the output's, so a platform that stops answering or reading
    // without closing the connection ends the pusher instead of keeping it alive and
    // counted as accepting.
    return {ffmpeg, "-hide_banner", "-loglevel", "error", "-rw_timeout", micros(PULL_LIMIT), "-fpsprobesize", "0",
            "-i", input, "-c", "copy", "-rw_timeout", micros(PUSH_LIMIT), "-f", "flv", output};
}

void RelayManager::start_pusher(const Target& target, Pusher& p) {
    MonoTime now = clock_->mono();
    // Both start times reset on every start, so uptime counts from the latest start.
    p.since_mono = now;
    p.since_wall = clock_->wall();
    p.starts += 1;
    p.recent.push_back(now);
    while (!p.recent.empty() && now - p.recent.front() > span(RECENT_WINDOW)) p.recent.pop_front();
    std::string address = full_address(target);
    try {
        // Pulls from the receiver, tagged with the target's name, and pushes to the target's full
        // address.
        os::Child child = os::spawn({.argv = pusher_argv(options_.ffmpeg, pull_address(target.name), address)});
        p.child = child;
        p.address = address;
        if (stopped_) {
            // stop() gave up waiting for the lock and has already stopped what it saw.
            p.child.reset();
            os::stop(child, span_ms(CHILD_GRACE));
        }
    } catch (const std::exception& e) {
        log::error(LOG, "пушер {} не запустился: {}: {}", target.name, error_kind(e), utf8::cut(e.what(), 200));
        // A failed spawn counts as a failure with zero lifetime, so the back-off applies to the
        // next try.
        apply_failure(target.name, p, 0, now);
    }
}

void RelayManager::apply_failure(const std::string& name, Pusher& p, double lived, MonoTime now) {
    double pause = 0;
    // Living HEALTHY_AFTER or longer means the stream was accepted: the count resets and the
    // restart is immediate. Otherwise failures 1 to 4 take pauses 0 to 3 from RESTART_PAUSES, and
    // every later failure reuses pause 3.
    if (lived >= HEALTHY_AFTER) {
        p.fails = 0;
    } else {
        p.fails += 1;
        pause = RESTART_PAUSES[std::min(p.fails, 4) - 1];
    }
    p.not_before = now + span(pause);
    // Logged are every healthy exit, the first four short failures in a row, and after that only
    // every thirtieth, such as 30 and 60.
    if (p.fails == 0) {
        log::warning(LOG, "пушер {} упал, прожив {:.0f} с (поток был принят) — поднимаю сразу (запусков всего {})", name,
                     lived, p.starts);
    } else if (p.fails <= 4 || p.fails % 30 == 0) {
        log::warning(LOG, "пушер {} упал, прожив {:.0f} с; падений подряд {}, перезапуск через {:.0f} с (запусков всего {})",
                     name, lived, p.fails, pause, p.starts);
    }
}

void RelayManager::stop_children(const Labelled& children, const char* what) {
    if (children.empty()) return;
    std::vector<os::Child> all;
    for (const auto& [name, child] : children) all.push_back(child);
    // All children are handed to os::stop_all in one call with CHILD_GRACE. Any still running
    // afterwards are only logged, the recorder with a message of its own.
    os::stop_all(all, span_ms(CHILD_GRACE));
    for (const auto& [name, child] : children) {
        if (!child.running()) continue;
        if (name == REC_TAG) {
            log::warning(LOG, "запись звука не погасилась: процесс {} жив", child.pid());
        } else {
            log::warning(LOG, "{} {} не погасился: процесс {} жив", what, name, child.pid());
        }
    }
}

void RelayManager::measure_rates(const std::optional<json>& path, bool live) {
    MonoTime now = clock_->mono();
    Rates snap;
    if (live) {
        // Running pushers are read from view_, under view_mutex_, so this step needs no mutex_.
        std::set<std::string> with_pusher;
        {
            std::lock_guard guard(view_mutex_);
            for (const auto& [name, p] : view_.pushers) {
                if (p.child) with_pusher.insert(name);
            }
        }
        // The connection list is fetched before meter_mutex_ is taken.
        auto conns = api_->get(RTMP_CONNS);
        std::lock_guard guard(meter_mutex_);
        snap.present = true;
        // Dereferencing the path is valid: live is true only when the path is present.
        snap.in = meter_.rate("in", now, byte_counter(*path, "inboundBytes", "bytesReceived"), identity_of(*path, "readyTime"));
        // "in" starts in seen, so keep_only keeps the input meter and no connection tagged "in" is
        // measured a second time.
        std::set<std::string> seen{"in"};
        if (conns && conns->is_object() && conns->contains("items") && (*conns)["items"].is_array()) {
            for (const auto& item : (*conns)["items"]) {
                if (!item.is_object()) continue;
                // Only readers of the ingest path count. Connections without a tag, with a tag
                // whose pusher is not running in view_, or with a name already measured are
                // skipped.
                if (item.value("state", json()) != "read" || item.value("path", json()) != INGEST_PATH) continue;
                std::string query = item.contains("query") && item["query"].is_string() ? item["query"].get<std::string>() : "";
                std::string name = query_value(query, TAG);
                if (name.empty() || !with_pusher.count(name) || seen.count(name)) continue;
                seen.insert(name);
                snap.out[name] = meter_.rate(name, now, byte_counter(item, "outboundBytes", "bytesSent"), identity_of(item, "id"));
            }
        }
        // Meters for names not seen in this pass are dropped.
        meter_.keep_only(seen);
    } else {
        std::lock_guard guard(meter_mutex_);
        // With no stream every meter is cleared, and the default-built snapshot is published.
        meter_.clear();
    }
    std::lock_guard guard(view_mutex_);
    view_.rates = std::move(snap);
}

// ---- receiver ----

bool RelayManager::start_receiver(bool if_down) {
    // The configuration is rewritten on each start, before the lock is taken. In cloud mode it
    // also sets whether the receiver records, as record_forbidden decides at this moment.
    fs::path config = options_.home / "mediamtx.yml";
    os::SpawnOptions spawn{.argv = {options_.mediamtx, config.string()}};
    bool record = false;
    if (options_.ingest) {
        record = !record_forbidden();
        files::write_private(config, cloud_config(*options_.ingest, record));
        // In the cloud the receiver's own words go to the service's journal.
        spawn.out = os::Output::inherit;
        spawn.err = os::Output::inherit;
    } else {
        files::write_private(config, computer_config(rtmp_port_, api_port_, local_));
    }
    // stop() marks the relay stopped before it takes this lock to end the receiver:
    // checked and started under the lock, no receiver can come up that stop() misses.
    std::lock_guard guard(receiver_mutex_);
    if (stopped_) return false;
    // With if_down, a receiver that is still running is kept and nothing is started.
    if (if_down && receiver_ && receiver_->running()) return false;
    receiver_ = os::spawn(spawn);
    // Remembers what the written configuration says, so cloud_tick patches only when the wanted
    // state differs.
    record_flag_ = record;
    // Each new receiver's exit gets logged once more.
    receiver_exit_told_ = false;
    return true;
}

bool RelayManager::receiver_down() const {
    // False in cloud mode and after stop. Otherwise true only when a receiver was started and has
    // exited.
    if (options_.ingest || stopped_) return false;
    std::lock_guard guard(receiver_mutex_);
    return receiver_ && !receiver_->running();
}

bool RelayManager::restart_receiver() {
    // In the cloud the watch brings its receiver back by itself.
    if (options_.ingest || !receiver_down()) return false;
    // if_down keeps a second receiver from starting when another caller restarted one in the
    // meantime.
    if (!start_receiver(true)) return false;
    log::warning(LOG, "приёмник раздачи запущен заново");
    return true;
}

bool RelayManager::record_forbidden() const {
    // Valid only in cloud mode, since it dereferences the ingest options.
    const auto& guard_file = options_.ingest->guard_file;
    // An empty guard path always allows recording.
    if (guard_file.empty()) return false;
    std::error_code ec;
    // The guard file's presence forbids recording; an error while checking counts as absent.
    if (fs::exists(guard_file, ec)) return true;
    auto free = free_space_(options_.home);
    // Free space below HOME_RESERVE forbids recording; unknown free space allows it.
    return free && *free < HOME_RESERVE;
}

void RelayManager::cloud_tick() {
    // While stop() runs the receiver ends on purpose.
    if (stopped_) return;
    std::optional<os::Child> receiver;
    {
        std::lock_guard guard(receiver_mutex_);
        // Copied so running() is asked without the lock; start_receiver below takes
        // receiver_mutex_ itself, and holding it here would deadlock.
        receiver = receiver_;
    }
    if (!receiver || !receiver->running()) {
        if (receiver) {
            log::error(LOG, "приёмник упал с кодом {}, поднимаю", receiver->exit_code().value_or(-1));
        }
        // The result is ignored. A refused start, or a throw that reaches tick's guarded, is tried
        // again on the next pass.
        start_receiver();
        return;
    }
    bool wanted = !record_forbidden();
    if (wanted == record_flag_) return;
    // Recording is switched on the running receiver through its API, with no restart.
    api_->patch("/v3/config/paths/patch/live", json{{"record", wanted}});
    // Set only after patch returns, so a throw leaves the old flag and the next pass tries again.
    record_flag_ = wanted;
    log::warning(LOG, "запись {} по слову сторожа", wanted ? "включена" : "выключена");
}

}  // namespace lumar::relay
