/*
 * Puts a key-locked layer over the vault document. When the lock is on, the document holds a
 * "lock" record with a sealed check text and a sealed box, and doc["platforms"] keeps only a
 * shadow of public fields. The box holds the full view: platform records, relay rows, plain files
 * and meta. open decrypts the box into view_ and keeps K, and every later change goes through
 * save, which reseals the whole view and rewrites the shadow. enable and disable move data between
 * plain files and the box. Methods that touch the document hold Vault::write_lock, and publish
 * copies state into atomics that the getters read without it.
 */
#include "agent/secrets/phone_lock.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/lock_files.hpp"
#include "agent/secrets/lock_rules.hpp"
#include "agent/secrets/texts.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::secrets {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view LOGGER = "lock";
// These names, in this order, are the only ones names() can report.
constexpr std::array<std::string_view, 3> SHOWN = {"vk", "youtube", "rutube"};
const char* const MANUAL_FILE = "manual_targets.json";
const char* const TARGETS_FILE = "targets.json";

// Record fields that stay readable without K: what the cards and the server may see.
const std::vector<std::string_view>& public_fields(std::string_view platform) {
    // The lists are built once. An unknown platform gets the empty list, so its shadow entry is an
    // empty object.
    static const std::vector<std::string_view> VK = {"group_id", "mode"};
    static const std::vector<std::string_view> YOUTUBE = {"stream_id", "channel_id", "channel_title"};
    static const std::vector<std::string_view> RUTUBE = {"channel_id"};
    static const std::vector<std::string_view> NONE;
    if (platform == "vk") return VK;
    if (platform == "youtube") return YOUTUBE;
    if (platform == "rutube") return RUTUBE;
    return NONE;
}

bool is_public(std::string_view platform, std::string_view field) {
    const auto& fields = public_fields(platform);
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

json shadow_of(const json& platforms) {
    json shadow = json::object();
    for (const auto& [name, record] : platforms.items()) {
        json visible = json::object();
        if (record.is_object()) {
            for (const auto& [field, value] : record.items())
                if (is_public(name, field)) visible[field] = value;
            // A platform stays in the shadow even with no public fields. For vk, a missing mode is
            // filled in from vk_mode of the full record.
            if (name == "vk" && !visible.contains("mode")) visible["mode"] = vk_mode(record);
        }
        shadow[name] = std::move(visible);
    }
    return shadow;
}

json seal_record(const SecretBytes& key, std::string_view plaintext, std::string_view aad) {
    // Each seal draws a new random 12-byte IV, and both IV and ciphertext are stored as standard
    // base64.
    std::string iv = random_bytes(lock::IV_LEN);
    return {{"iv", seal::encode(iv)}, {"ct", seal::encode(aes_gcm_encrypt(key.view(), iv, plaintext, aad))}};
}

// The plaintext of a sealed record; any failure (format, key, tag) throws.
std::string open_record(const json& record, const SecretBytes& key, std::string_view aad) {
    // Callers catch std::exception and treat any throw alike. Missing members, non-string values,
    // a wrong IV length and a bad tag therefore all end the same way.
    if (!record.is_object() || !record.contains("iv") || !record.contains("ct"))
        throw CryptoError("sealed record malformed");
    std::string iv = seal::decode(record["iv"].get<std::string>(), lock::IV_LEN);
    std::string ct = seal::decode(record["ct"].get<std::string>());
    return aes_gcm_decrypt(key.view(), iv, ct, aad);
}

// The dump is compact, and invalid UTF-8 inside strings is replaced rather than thrown.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A plain file the lock takes in: missing is nothing; any other failure refuses the
// switch, because what could not be read must not be erased afterwards.
std::optional<std::string> read_plain(const fs::path& path) {
    try {
        return files::read(path);
    } catch (const fs::filesystem_error&) {
        // This LockError comes up through collect inside enable before anything is written, so the
        // switch-on stops with the vault untouched.
        throw LockError(texts::LOCK_FILES_UNREADABLE);
    }
}

json read_rows(const fs::path& path, const char* member) {
    auto text = read_plain(path);
    if (!text) return json::array();
    auto parsed = lumar::json::try_parse(*text);
    // The plain text is wiped after parsing, whether or not parsing succeeded.
    wipe_string(*text);
    if (!parsed) throw LockError(texts::LOCK_FILES_UNREADABLE);
    json rows = std::move(*parsed);
    // targets.json wraps its rows in an object under "targets", while manual_targets.json is a
    // bare array. An absent member gives an empty array; a member that is present but not an array
    // gives LockError.
    if (member) {
        if (!rows.is_object()) throw LockError(texts::LOCK_FILES_UNREADABLE);
        rows = rows.value(member, json::array());
    }
    if (!rows.is_array()) throw LockError(texts::LOCK_FILES_UNREADABLE);
    return rows;
}

std::int64_t wall_seconds(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
}

// Relay rows live beside the platforms in the view; no other member may be replaced.
std::string relay_kind(std::string_view kind) {
    // An unknown kind throws invalid_argument before any state is looked at, locked or not.
    if (kind != "manual" && kind != "targets") throw std::invalid_argument("relay rows kind");
    return std::string(kind);
}

bool plain_name(std::string_view name) {
    fs::path p(name);
    // Only a single bare name passes. "a.json" is accepted, while "x/a.json", "..", "." and "" are
    // refused, so disable writes only directly inside home_.
    return !name.empty() && p.filename() == p && name != "." && name != "..";
}

}  // namespace

PhoneLock::PhoneLock(Vault& vault, PlatformConfig& config, fs::path home, const Clock& clock)
    : vault_(vault), config_(config), home_(std::move(home)), clock_(clock) {
    std::lock_guard hold(Vault::write_lock());
    json doc = vault_.read_document();
    // Start-up recovery runs under the vault's write lock.
    if (doc.contains("lock_new")) {
        // A switch-on that never reached its switch: the plain data is still whole.
        doc.erase("lock_new");
        vault_.write_document(doc);
    }
    // The lock counts as on only when "lock" itself is present in the document.
    on_ = doc.contains("lock");
    if (on_) {
        // While on, this object becomes the vault's layer and the token and cookie files move into
        // memory. No K is kept, so the lock starts locked.
        become_layer();
        use_memory_files();
        // The browser profile is wiped later at start-up, once a leftover login window
        // is closed: its port file lies in the profile.
        sweep(false);
    }
    // Sets the shown state for the lock-free getters.
    publish();
}

PhoneLock::~PhoneLock() {
    std::lock_guard hold(Vault::write_lock());
    // Detaches from the vault only if still its layer, wipes K and takes the memory files away
    // from the config.
    stop_being_layer();
    key_.wipe();
    if (mem_) config_.use_memory(std::nullopt);
}

// These getters read only the atomics that publish sets, so they take no lock and reflect the
// state as of the last publish.
bool PhoneLock::on() const { return shown_.load() != OFF; }

bool PhoneLock::locked() { return shown_.load() == LOCKED; }

bool PhoneLock::opened() const { return shown_.load() == OPEN; }

std::string PhoneLock::state() const {
    switch (shown_.load()) {
        case OPEN:
            return "open";
        case LOCKED:
            return "locked";
        default:
            return "off";
    }
}

std::int64_t PhoneLock::until() const { return shown_until_.load(); }

bool PhoneLock::live() const { return shown_live_.load(); }

bool PhoneLock::due() {
    std::lock_guard hold(Vault::write_lock());
    // False whenever the lock is off or not opened. Otherwise lock::should_close decides, using
    // wall-clock seconds.
    return on_ && opened_locked() && lock::should_close(wall_seconds(clock_), opened_at_, live_, ended_at_);
}

void PhoneLock::publish() {
    bool open = on_ && opened_locked();
    // shown_until_ is 0 whenever the lock is not open.
    shown_until_ = open ? lock::closes_at(opened_at_, ended_at_) : 0;
    shown_live_ = live_;
    shown_ = !on_ ? OFF : open ? OPEN : LOCKED;
}

void PhoneLock::note_stream(bool live) {
    std::lock_guard hold(Vault::write_lock());
    // Stream news is ignored unless the lock is on and opened, and the next open resets it anyway.
    if (!on_ || !opened_locked()) return;
    live_ = live;
    if (live) {
        ended_at_.reset();
    } else {
        // Each stream end stamps ended_at_ afresh, so AFTER_STREAM counts from the latest end.
        ended_at_ = wall_seconds(clock_);
    }
    publish();
}

std::optional<json> PhoneLock::get(std::string_view name) {
    std::lock_guard hold(Vault::write_lock());
    // When opened, this reads the full record from the view; otherwise it reads the shadow, which
    // holds only public fields.
    json platforms = opened_locked() ? (*view_)["platforms"] : vault_.read_document()["platforms"];
    auto it = platforms.find(name);
    if (it == platforms.end()) return std::nullopt;
    return *it;
}

void PhoneLock::put(std::string_view name, const json& record) {
    std::lock_guard hold(Vault::write_lock());
    if (opened_locked()) {
        // Copy, change and save: view_ is replaced only after save's write succeeds, so a failed
        // write keeps the old view.
        json view = *view_;
        view["platforms"][std::string(name)] = record;
        save(std::move(view));
        return;
    }
    // Locked: only what may lie in the clear goes into the shadow; a key in the clear
    // on disk while the lock is on would be worse than any error.
    if (!record.is_object()) throw VaultLocked(texts::LOCKED);
    for (const auto& [field, value] : record.items())
        if (!is_public(name, field)) throw VaultLocked(texts::LOCKED);
    // The record replaces the shadow entry whole. The next open copies these public fields over
    // the sealed record.
    json doc = vault_.read_document();
    doc["platforms"][std::string(name)] = record;
    vault_.write_document(doc);
}

void PhoneLock::drop(std::string_view name) {
    std::lock_guard hold(Vault::write_lock());
    // Removal needs the lock opened, because the shadow alone cannot hold the change.
    if (!opened_locked()) throw VaultLocked(texts::LOCKED);
    json view = *view_;
    view["platforms"].erase(std::string(name));
    save(std::move(view));
}

std::vector<std::string> PhoneLock::platforms() {
    std::lock_guard hold(Vault::write_lock());
    json platforms = opened_locked() ? (*view_)["platforms"] : vault_.read_document()["platforms"];
    std::vector<std::string> names;
    for (const auto& [name, record] : platforms.items()) names.push_back(name);
    return names;
}

std::vector<std::string> PhoneLock::names() {
    std::lock_guard hold(Vault::write_lock());
    // Always reads the shadow. Because save rewrites the shadow with every change, the answer is
    // the same opened or locked.
    json shadow = vault_.read_document()["platforms"];
    std::vector<std::string> names;
    for (auto name : SHOWN)
        if (shadow.contains(name)) names.emplace_back(name);
    return names;
}

void PhoneLock::relay_save(std::string_view kind, const json& rows) {
    std::lock_guard hold(Vault::write_lock());
    std::string member = relay_kind(kind);
    // When locked, relay rows are dropped without an error, unlike file_put and extra_put, which
    // throw.
    if (!opened_locked()) return;
    json view = *view_;
    view[member] = rows;
    save(std::move(view));
}

json PhoneLock::relay_rows(std::string_view kind) {
    std::lock_guard hold(Vault::write_lock());
    std::string member = relay_kind(kind);
    if (!opened_locked()) return json::array();
    return view_->value(member, json::array());
}

std::optional<std::string> PhoneLock::file_get(std::string_view name) {
    std::lock_guard hold(Vault::write_lock());
    if (!opened_locked()) return std::nullopt;
    const json& files = (*view_)["files"];
    auto it = files.find(name);
    // Only string entries count as files.
    if (it == files.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void PhoneLock::file_put(std::string_view name, std::string_view text) {
    std::lock_guard hold(Vault::write_lock());
    if (!opened_locked()) throw VaultLocked(texts::LOCKED);
    json view = *view_;
    view["files"][std::string(name)] = std::string(text);
    save(std::move(view));
}

json PhoneLock::extra_get(std::string_view name) {
    std::lock_guard hold(Vault::write_lock());
    // When locked, the answer is JSON null, the same as an absent entry.
    if (!opened_locked()) return nullptr;
    return (*view_)["meta"].value(std::string(name), json());
}

void PhoneLock::extra_put(std::string_view name, const json& value) {
    std::lock_guard hold(Vault::write_lock());
    if (!opened_locked()) throw VaultLocked(texts::LOCKED);
    json view = *view_;
    view["meta"][std::string(name)] = value;
    save(std::move(view));
}

void PhoneLock::save(json view) {
    // The whole view is resealed as one box under AAD_BOX, and the shadow is rebuilt from the same
    // view in the same document write.
    json box = seal_record(key_, dump(view), lock::AAD_BOX);
    json doc = vault_.read_document();
    doc["lock"]["box"] = std::move(box);
    doc["platforms"] = shadow_of(view["platforms"]);
    vault_.write_document(doc);
    view_ = std::move(view);
}

json PhoneLock::collect(const json& doc) {
    // Gathers everything the lock will hold from the document and the plain files. A read failure
    // throws LockError before the document changes.
    json view = {{"platforms", doc["platforms"]},
                 {"manual", read_rows(home_ / "relay" / MANUAL_FILE, nullptr)},
                 {"targets", read_rows(home_ / "relay" / TARGETS_FILE, "targets")},
                 {"files", json::object()},
                 {"meta", json::object()}};
    if (auto google = read_plain(home_ / lock::GOOGLE_FILE)) {
        view["files"][std::string(lock::GOOGLE_FILE)] = *google;
        wipe_string(*google);
    }
    const json& meta = doc["meta"];
    // Only the OBS key moves from the plain meta into the view, and enable erases it from the
    // plain meta once the switch is made.
    if (auto obs = meta.find(lock::OBS_META); obs != meta.end()) view["meta"][std::string(lock::OBS_META)] = *obs;
    return view;
}

void PhoneLock::enable(const SecretBytes& key, std::string_view fingerprint) {
    // The key length is checked before taking the write lock.
    if (key.size() != lock::KEY_LEN) throw LockError(texts::LOCK_KEY_LENGTH);
    std::lock_guard hold(Vault::write_lock());
    json doc = vault_.read_document();
    if (doc.contains("lock")) throw LockError(texts::LOCK_ALREADY_ON);
    json view = collect(doc);
    std::string view_text = dump(view);
    // Stage one writes the sealed copy under lock_new beside the still-plain data. The constructor
    // discards any lock_new it finds, so a stop here loses nothing.
    doc["lock_new"] = {{"v", lock::VERSION},
                       {"fp", std::string(fingerprint)},
                       {"at", wall_seconds(clock_)},
                       {"check", seal_record(key, lock::CHECK_TEXT, lock::AAD_CHECK)},
                       {"box", seal_record(key, view_text, lock::AAD_BOX)}};
    wipe_string(view_text);
    vault_.write_document(doc);

    // Prove from the disk that K opens what was written before anything plain goes.
    bool verified = false;
    try {
        json back = vault_.reread_document();
        const json& written = back.at("lock_new");
        verified = open_record(written.at("check"), key, lock::AAD_CHECK) == lock::CHECK_TEXT;
        std::string box = open_record(written.at("box"), key, lock::AAD_BOX);
        // The box must parse back to exactly the collected view, not merely decrypt.
        verified = verified && lumar::json::try_parse(box) == std::optional<json>(view);
        wipe_string(box);
    } catch (const std::exception&) {
        verified = false;
    }
    // On failure, lock_new is removed and the plain data is left as it was.
    if (!verified) {
        doc.erase("lock_new");
        vault_.write_document(doc);
        throw LockError(texts::LOCK_NOT_VERIFIED);
    }

    // Stage two swaps platforms for the shadow, removes the OBS key from the plain meta and
    // renames lock_new to lock, all in one write.
    doc["platforms"] = shadow_of(view["platforms"]);
    doc["meta"].erase(std::string(lock::OBS_META));
    doc["lock"] = std::move(doc["lock_new"]);
    doc.erase("lock_new");
    vault_.write_document(doc);
    // The switch is made: from here on the lock is on whatever else fails.
    on_ = true;
    publish();
    // enable keeps neither K nor a view, so the lock is locked until open is called.
    become_layer();
    use_memory_files();
    // The switch must be durable before the plain files it replaces are erased; if it
    // cannot be forced to disk, the next start erases them instead.
    if (!flushed()) return;
    // The login window's profile holds a live RUTUBE session that the lock does not cover.
    sweep(true);
}

void PhoneLock::open(const SecretBytes& key) {
    std::lock_guard hold(Vault::write_lock());
    json doc = vault_.read_document();
    if (!doc.contains("lock")) throw LockError(texts::LOCK_OFF);
    const json& record = doc["lock"];
    bool right = false;
    try {
        // A wrong key and a malformed check record both give WrongKey.
        right = open_record(record.value("check", json()), key, lock::AAD_CHECK) == lock::CHECK_TEXT;
    } catch (const std::exception&) {
        right = false;
    }
    if (!right) throw WrongKey(texts::LOCK_WRONG_KEY);
    std::optional<json> view;
    try {
        // Once the check has passed, a box that fails to decrypt or parse means LayerDamaged, not
        // a wrong key.
        std::string box = open_record(record.value("box", json()), key, lock::AAD_BOX);
        view = lumar::json::try_parse(box);
        wipe_string(box);
    } catch (const std::exception&) {
        view.reset();
    }
    if (!view || !view->is_object()) throw LayerDamaged(texts::LOCK_DAMAGED);
    // Missing or non-object sections become empty objects, so later code can index them.
    for (const char* section : {"platforms", "files", "meta"})
        if (!(*view)[section].is_object()) (*view)[section] = json::object();
    // What was learned while locked (the VK community number) wins over the view.
    const json& shadow = doc["platforms"];
    // Example: a vk group_id put into the shadow while locked overwrites the sealed one.
    // Non-public shadow fields are ignored, and platforms found only in the shadow are not added
    // to the view.
    for (auto& [name, full] : (*view)["platforms"].items()) {
        auto seen = shadow.find(name);
        if (seen == shadow.end() || !seen->is_object() || !full.is_object()) continue;
        for (const auto& [field, value] : seen->items())
            if (is_public(name, field)) full[field] = value;
    }
    view_ = std::move(view);
    // K is copied and kept until close. The open period starts now, with no stream seen.
    key_ = key;
    opened_at_ = wall_seconds(clock_);
    ended_at_.reset();
    live_ = false;
    publish();
}

void PhoneLock::close() {
    std::lock_guard hold(Vault::write_lock());
    key_.wipe();
    view_.reset();
    opened_at_ = 0;
    ended_at_.reset();
    live_ = false;
    publish();
    // The in-memory token and cookie files are emptied while the layer and the memory pair stay in
    // place.
    if (mem_) {
        mem_->first->clear();
        mem_->second->clear();
    }
}

void PhoneLock::disable() {
    std::lock_guard hold(Vault::write_lock());
    if (!on_ || !opened_locked()) throw LockError(texts::LOCK_IS_LOCKED);
    // The plain files first: while the lock is on they count as leftovers, so a power
    // cut before the switch below only gets them erased at the next start.
    const json& view = *view_;
    std::vector<fs::path> written;
    // Each path is recorded before it is written, so the catch can erase a file even if its write
    // threw halfway.
    auto write_plain = [&](const fs::path& file, const std::string& text) {
        written.push_back(file);
        files::write_private(file, text);
    };
    try {
        // Empty relay lists are not written out as files.
        if (const json& manual = view.value("manual", json::array()); manual.is_array() && !manual.empty()) {
            files::make_private_dir(home_ / "relay");
            write_plain(home_ / "relay" / MANUAL_FILE, dump(manual));
        }
        if (const json& targets = view.value("targets", json::array()); targets.is_array() && !targets.empty()) {
            files::make_private_dir(home_ / "relay");
            write_plain(home_ / "relay" / TARGETS_FILE, dump(json{{"targets", targets}}));
        }
        // File entries with a directory part, "." or "..", or a non-string value are skipped.
        for (const auto& [name, text] : view["files"].items())
            if (plain_name(name) && text.is_string()) write_plain(home_ / name, text.get<std::string>());

        json doc = vault_.read_document();
        // The full records replace the shadow, the view's meta entries are merged into the plain
        // meta, and "lock" goes, all in one write.
        doc["platforms"] = view["platforms"];
        for (const auto& [name, value] : view["meta"].items()) doc["meta"][name] = value;
        doc.erase("lock");
        vault_.write_document(doc);
    } catch (...) {
        // The lock stays on, so what it had already put in the clear must not stay;
        // unless the switch reached the disk after all, when those files are the only copy.
        bool switched = false;
        try {
            switched = !vault_.reread_document().contains("lock");
        } catch (const std::exception&) {
            switched = false;
        }
        if (!switched)
            for (const fs::path& file : written) lock::erase_file(file);
        throw;
    }
    // The flush result is not acted on, because the switch-off is already written.
    flushed();
    on_ = false;
    publish();
    stop_being_layer();
    // close wipes K and the view and empties the memory files. The pair is then dropped and the
    // config set back with use_memory(nullopt).
    close();
    mem_.reset();
    config_.use_memory(std::nullopt);
}

void PhoneLock::forget() {
    std::lock_guard hold(Vault::write_lock());
    // Off, there is nothing locked to throw away, and the platforms are the plain ones.
    if (!on_) throw LockError(texts::LOCK_OFF);
    json doc = vault_.read_document();
    // No K is needed. The lock, any lock_new and every platform record, shadow included, are
    // dropped, so everything sealed is lost.
    doc.erase("lock");
    doc.erase("lock_new");
    doc["platforms"] = json::object();
    vault_.write_document(doc);
    on_ = false;
    publish();
    stop_being_layer();
    close();
    mem_.reset();
    config_.use_memory(std::nullopt);
}

void PhoneLock::sweep(bool with_browser) {
    fs::path relay = home_ / "relay";
    fs::path run = config_.run_dir();
    // These are the plain files the lock's data replaces, wherever they may linger.
    std::vector<fs::path> plain = {relay / MANUAL_FILE, relay / TARGETS_FILE, home_ / std::string(lock::GOOGLE_FILE)};
    // The token and cookie files in the run folder, including the pending cookies file.
    for (const char* name : {"yt_token.json", "rutube_cookies.json", "rutube_cookies.json.new"}) plain.push_back(run / name);
    for (const fs::path& file : plain) {
        lock::erase_file(file);
        // Writes cut short leave their temporaries, with the same secrets in them.
        for (const fs::path& temporary : files::temporaries_of(file)) lock::erase_file(temporary);
    }
    if (with_browser) wipe_browser();
}

void PhoneLock::wipe_browser() {
    std::error_code ec;
    // Removal errors are ignored, and a missing profile is no error.
    fs::remove_all(home_ / std::string(lock::BROWSER_DIR), ec);
}

bool PhoneLock::flushed() {
    try {
        // Syncs the vault file and then its folder, and turns any failure into a logged error and
        // false.
        lock::flush_to_disk(vault_.file());
        return true;
    } catch (const std::exception& e) {
        log::error(LOGGER, "{}{}", texts::VAULT_NOT_FLUSHED, error_kind(e));
        return false;
    }
}

void PhoneLock::become_layer() { vault_.set_layer(this); }

void PhoneLock::stop_being_layer() {
    // Unhooks only if the vault's layer is still this object, so another layer is never cleared.
    if (vault_.layer() == this) vault_.set_layer(nullptr);
}

void PhoneLock::use_memory_files() {
    if (!mem_) {
        fs::path run = config_.run_dir();
        // Created once and reused whenever the lock is on again. Each MemFile reports its writes
        // back through mem_wrote with its platform and field.
        mem_ = PlatformConfig::MemPair{
            std::make_shared<MemFile>(run / YT_TOKEN_NAME,
                                      [this](std::string_view t) { mem_wrote("youtube", "token", t); }),
            std::make_shared<MemFile>(run / RUTUBE_COOKIES_NAME,
                                      [this](std::string_view t) { mem_wrote("rutube", "cookies", t); })};
    }
    config_.use_memory(mem_);
}

void PhoneLock::mem_wrote(std::string_view platform, std::string_view field, std::string_view text) {
    // Text that does not parse as JSON is ignored before the lock is taken.
    auto value = lumar::json::try_parse(text);
    if (!value) return;
    std::lock_guard hold(Vault::write_lock());
    // When locked, a renewal cannot be sealed, so it is logged with the platform name and dropped.
    if (!on_ || !opened_locked()) {
        log::error(LOGGER, fmt::runtime(texts::LOCK_RENEWED_WHILE_LOCKED), platform);
        return;
    }
    json view = *view_;
    json& record = view["platforms"][std::string(platform)];
    if (!record.is_object()) record = json::object();
    auto it = record.find(field);
    // An unchanged value is not resealed.
    if (it != record.end() && *it == *value) return;
    // RUTUBE spends the old refresh token on every renewal: the new pair must be under
    // K before the renewal returns.
    record[std::string(field)] = std::move(*value);
    save(std::move(view));
}

}  // namespace lumar::secrets
