// Part audio recording: one ffmpeg per segment reads the stream as "rec" and writes
// Opus in Ogg into the part's folder, with a journal of wall-clock times beside it.
#include <algorithm>
#include <cmath>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/relay/relay_manager.hpp"
#include "agent/relay/times.hpp"

namespace lumar::relay {

namespace fs = std::filesystem;

namespace {

// A recorder that ran at least this many seconds before it died resets the failure count to one
// instead of raising it.
constexpr double REC_LIVED_LONG = 60.0;
// Seconds to wait before trying again after low disk space or a failed spawn.
constexpr double REC_SPAWN_RETRY = 60.0;
// Time limit passed to the encoder probe in check_opus.
constexpr auto OPUS_CHECK_LIMIT = std::chrono::seconds(20);

// "{seconds}.ogg", or "{seconds}-{n}.ogg" with the first free n.
std::string segment_name(const fs::path& dir, double start) {
    // Uses the floor of the wall-clock start in whole seconds. For example, start 1700.9 with
    // 1700.ogg and 1700-1.ogg already present gives 1700-2.ogg. If exists reports an error, it
    // counts as free and the current name is returned.
    std::string base = std::to_string(static_cast<long long>(std::floor(start)));
    std::error_code ec;
    std::string name = base + ".ogg";
    for (int n = 1; fs::exists(dir / name, ec); ++n) name = base + "-" + std::to_string(n) + ".ogg";
    return name;
}

}  // namespace

void RelayManager::log_once(const std::string& occasion, const std::string& part, const std::string& line) {
    // The key joins occasion and part, so each warning is logged once per part. Keys are never
    // removed here, so a repeat after recovery stays silent.
    if (!rec_.logged.insert(occasion + ":" + part).second) return;
    log::warning(LOG, "{}", line);
}

void RelayManager::check_opus() {
    try {
        // Lists ffmpeg's encoders and looks for libopus in the output; any exception, including a
        // failed run, counts as no.
        auto result = os::run({.argv = {options_.ffmpeg, "-hide_banner", "-encoders"}}, OPUS_CHECK_LIMIT);
        rec_.opus = result.out.find("libopus") != std::string::npos ? Opus::yes : Opus::no;
    } catch (const std::exception&) {
        rec_.opus = Opus::no;
    }
    // Once the answer is no, start_segment refuses every segment. The probe is never repeated,
    // because only unknown triggers it.
    if (rec_.opus == Opus::no) {
        log::error(LOG, "у ffmpeg нет libopus: звук службы не пишу, описания и таймкодов после эфира не будет");
    }
}

// One recording pass under mutex_. It ends the current recorder when that process exited or
// another part is wanted, closes the recorder's segment in the journal, and backs off after an
// unexpected exit. It then starts a new segment when allowed and notes platform start times.
void RelayManager::record_step() {
    bool want_any;
    {
        Lock lock(mutex_);
        want_any = !rec_.wanted.empty();
    }
    // Outside the lock: the check may take seconds.
    if (want_any && rec_.opus == Opus::unknown) check_opus();

    Lock lock(mutex_);
    if (stopped_) return;
    MonoTime now = clock_->mono();
    std::string wanted = rec_.wanted;
    // Only an exit while the recorder's own part is still wanted counts as a death; switching
    // parts just stops and closes the segment.
    if (rec_.child && (!rec_.child->running() || rec_.part != wanted)) {
        bool died = !rec_.child->running() && rec_.part == wanted;
        double lived = std::chrono::duration<double>(now - rec_.started).count();
        std::string part = rec_.part;
        if (auto child = take_recorder()) stop_children({{std::string(REC_TAG), *child}}, "запись");
        close_segment(part);
        if (died) {
            // The pause doubles with each quick death, capped at REC_RETRY_MAX: fails 1, 2 and 3
            // give REC_RETRY times 1, 2 and 4. A death after running REC_LIVED_LONG seconds or
            // more restarts the count at 1.
            rec_.fails = lived < REC_LIVED_LONG ? rec_.fails + 1 : 1;
            double pause = std::min(REC_RETRY_MAX, REC_RETRY * std::pow(2.0, rec_.fails - 1));
            rec_.not_before = now + span(pause);
            log_once("died", part, "запись звука части " + part + " прервалась, дальше пишу новым куском");
        }
    }
    // Starting waits for not_before; an empty wanted part stops recording and starts nothing.
    if (!wanted.empty() && !rec_.child && (!rec_.not_before || now >= *rec_.not_before)) start_segment(wanted, now);
    // Platform starts are noted only once the loaded journal belongs to the wanted part, which
    // start_segment arranges.
    if (!wanted.empty() && rec_.journal_part == wanted) record_platform_starts();
    publish();
}

void RelayManager::start_segment(const std::string& part, MonoTime now) {
    // Nothing starts unless the probe said yes, and in that case not_before stays unchanged.
    if (rec_.opus != Opus::yes) return;
    auto free = free_space_(options_.home);
    // Unknown free space (nullopt) does not block recording; only a known value below REC_DISK_MIN
    // does.
    if (free && *free < REC_DISK_MIN) {
        log_once("disk", part, "звук части " + part + " не пишу: на диске меньше 200 МБ свободного места");
        rec_.not_before = now + span(REC_SPAWN_RETRY);
        return;
    }
    fs::path dir = rec_root() / part;
    files::make_private_dir(dir);
    // The journal is read from disk only when the part changes, so a part recorded earlier gets
    // segments appended instead of being overwritten.
    if (rec_.journal_part != part) {
        rec_.journal = read_journal(dir);
        rec_.journal_part = part;
    }
    double start = seconds_of(clock_->wall());
    std::string name = segment_name(dir, start);
    std::vector<std::string> argv = {options_.ffmpeg, "-hide_banner", "-loglevel",        "error",
                                     "-rw_timeout",   "5000000",      "-i", pull_address(REC_TAG)};
    for (auto arg : REC_ARGS) argv.emplace_back(arg);
    argv.push_back((dir / name).string());
    try {
        rec_.child = os::spawn({.argv = argv});
    } catch (const std::exception& e) {
        log_once("spawn", part, "запись звука не запустилась: " + error_kind(e));
        rec_.not_before = now + span(REC_SPAWN_RETRY);
        return;
    }
    // State changes only after a successful spawn, so a failed start leaves no segment in the
    // journal.
    rec_.part = part;
    rec_.started = now;
    // The new segment has no stop time yet; close_segment fills it in when the recorder ends.
    rec_.journal.segs.push_back({start, std::nullopt, name});
    save_journal();
}

std::optional<os::Child> RelayManager::take_recorder() {
    auto child = rec_.child;
    rec_.child.reset();
    return child;
}

void RelayManager::close_segment(const std::string& part) {
    // rec_.part is cleared even when nothing is written, so callers capture the part before
    // calling.
    rec_.part.clear();
    // Only the last segment of the loaded journal for this part is closed, and only once: a stop
    // time that is already set is kept.
    if (part.empty() || rec_.journal_part != part || rec_.journal.segs.empty()) return;
    auto& last = rec_.journal.segs.back();
    if (last.stop) return;
    last.stop = seconds_of(clock_->wall());
    save_journal();
}

void RelayManager::record_platform_starts() {
    if (rec_.journal.segs.empty()) return;
    double first = rec_.journal.segs.front().start;
    MonoTime now = clock_->mono();
    bool added = false;
    for (const auto& [name, p] : pushers_) {
        // A platform's start is written once per journal, and only for a pusher still running
        // after REC_PLAT_OK.
        if (!p.child || !p.child->running() || rec_.journal.plat_start.count(name)) continue;
        if (now - p.since_mono < span(REC_PLAT_OK)) continue;
        // Clamped to the first segment's start: a pusher running since 100 with recording from 130
        // is recorded as 130.
        rec_.journal.plat_start[name] = std::max(seconds_of(p.since_wall), first);
        added = true;
    }
    if (added) save_journal();
}

void RelayManager::save_journal() {
    // With no loaded journal part there is nowhere to write. Write errors are logged once per part
    // and otherwise ignored.
    if (!rec_.journal_part) return;
    try {
        files::write_private(rec_root() / *rec_.journal_part / JOURNAL_FILE, journal_text(rec_.journal));
    } catch (const std::exception& e) {
        log_once("journal", *rec_.journal_part, "журнал записи не сохранился: " + error_kind(e));
    }
}

void RelayManager::set_rec_part(const std::string& part) {
    Lock lock(mutex_);
    // An invalid part name becomes empty, which stops recording on the next pass.
    rec_.wanted = valid_part(part) ? part : std::string();
}

fs::path RelayManager::rec_root() const { return options_.home / std::string(REC_DIR); }

std::vector<std::string> RelayManager::rec_parts() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing or unreadable root gives an empty list, and an iteration error ends the scan
    // early. The result keeps only directories whose names pass valid_part, in sorted order.
    for (fs::directory_iterator it(rec_root(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code dir_ec;
        if (valid_part(name) && it->is_directory(dir_ec)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Journal RelayManager::rec_journal(const std::string& part) const {
    if (!valid_part(part)) return {};
    return read_journal(rec_root() / part);
}

bool RelayManager::rec_busy(const std::string& part) const {
    if (part.empty()) return false;
    std::lock_guard guard(view_mutex_);
    // Reads the published view rather than mutex_, so the answer is as of the last publish.
    return view_.recorder && view_.recorder->running() && view_.recorder_part == part;
}

void RelayManager::rec_drop(const std::string& part) {
    if (!valid_part(part)) return;
    Lock lock(mutex_);
    // The folder of the part being recorded is kept. Any other valid part is deleted with errors
    // ignored, and its loaded journal is dropped so it is not written back.
    if (rec_.child && rec_.part == part) return;
    std::error_code ec;
    fs::remove_all(rec_root() / part, ec);
    if (rec_.journal_part == part) {
        rec_.journal_part.reset();
        rec_.journal = {};
    }
}

}  // namespace lumar::relay
