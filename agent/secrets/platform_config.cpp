/*
 * Moves platform logins between the vault and what the platform clients read: activate() clears
 * the VK values, then fills them and the YouTube and RuTube working files from the vault's
 * records, noting a SHA-256 digest of each file text it wrote and which file object took it.
 * keep_renewed() later compares those digests with the vault and the files, so that a client's
 * renewal goes back without undoing a newer login or an unbinding. persist() copies the files and
 * the VK token back without those checks. The vault methods take Vault::write_lock() first and the
 * mutex only briefly inside it; use_memory() swaps which file objects the accessors return.
 */
#include "agent/secrets/platform_config.hpp"

#include <cstdlib>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/base/text.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/texts.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::secrets {

namespace fs = std::filesystem;

namespace {

// A field as text: strings as they are, numbers written out, anything else empty.
std::string as_text(const json& record, const char* field) {
    // Booleans are written out too: 123 gives "123" and true gives "true", while arrays and
    // objects give an empty string.
    auto it = record.find(field);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

// Compact, non-ASCII kept as is, and bad UTF-8 replaced rather than thrown on; both writing and
// digesting go through it, so a record's digest matches its file's byte for byte.
std::string dump_secret(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Writes the value and returns the digest of the text written.
std::string write_json(WorkingFile& file, const json& value) {
    // The plain copy is wiped once hashed; only the digest outlives the call.
    std::string text = dump_secret(value);
    file.write_text(text);
    std::string digest = sha256(text);
    wipe_string(text);
    return digest;
}

std::optional<std::string> digest_of(const WorkingFile& file) {
    // An absent file gives no digest, which differs from every real digest.
    if (!file.exists()) return std::nullopt;
    std::string text = file.read_text();
    std::string digest = sha256(text);
    wipe_string(text);
    return digest;
}

// The digest activate() would give the record's field, none when it writes no file.
std::optional<std::string> digest_of(const json& record, const char* field) {
    auto it = record.find(field);
    // Only an object field yields a digest, as only objects are ever written to a file.
    if (it == record.end() || !it->is_object()) return std::nullopt;
    std::string text = dump_secret(*it);
    std::string digest = sha256(text);
    wipe_string(text);
    return digest;
}

void remove_quietly(WorkingFile& file) {
    // Failures are swallowed so that clearing a stale file never stops an activation.
    try {
        file.remove(true);
    } catch (const std::exception&) {
        // Left in the private run folder; the next activate overwrites or removes it.
    }
}

json read_json(const WorkingFile& file) {
    std::string text = file.read_text();
    auto parsed = lumar::json::try_parse(text);
    wipe_string(text);
    // The message is a fixed text, so no file content reaches a log; the text is wiped before the
    // throw.
    if (!parsed) throw lumar::json::ParseError(texts::WORKING_FILE_NOT_JSON);
    return std::move(*parsed);
}

}  // namespace

std::string vk_mode(const json& record) {
    std::string mode(text::trim(as_text(record, "mode")));
    if (!mode.empty()) return mode;
    // A token wins over a stream key: {"token":"a","stream_key":"b"} gives "token".
    if (!as_text(record, "token").empty()) return "token";
    if (!as_text(record, "stream_key").empty()) return "key";
    return {};
}

PlatformConfig::PlatformConfig(fs::path run_dir)
    : run_dir_(std::move(run_dir)),
      yt_disk_(std::make_shared<DiskFile>(run_dir_ / YT_TOKEN_NAME)),
      rutube_disk_(std::make_shared<DiskFile>(run_dir_ / RUTUBE_COOKIES_NAME)),
      yt_(yt_disk_),
      rutube_(rutube_disk_) {
    // Not in activate()'s list of cleared names, so it keeps this default unless set_value()
    // changes it.
    values_[std::string(VK_API_VERSION)] = DEFAULT_VK_API_VERSION;
}

fs::path PlatformConfig::default_run_dir() {
    // An empty LUMAR_RUN counts as unset; without HOME the path becomes "./.lumar/run".
    if (const char* run = std::getenv("LUMAR_RUN"); run && *run) return run;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : ".") / ".lumar" / "run";
}

std::string PlatformConfig::value(std::string_view name) const {
    std::lock_guard hold(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

void PlatformConfig::set_value(std::string_view name, std::string value) {
    std::lock_guard hold(mutex_);
    values_[std::string(name)] = std::move(value);
}

std::shared_ptr<WorkingFile> PlatformConfig::yt_token_file() const {
    std::lock_guard hold(mutex_);
    return yt_;
}

std::shared_ptr<WorkingFile> PlatformConfig::rutube_cookies_file() const {
    std::lock_guard hold(mutex_);
    return rutube_;
}

std::vector<std::string> PlatformConfig::activate(Vault& vault) {
    files::make_private_dir(run_dir_);
    std::lock_guard vault_hold(Vault::write_lock());
    // Cleared first, so a platform with no record leaves its values empty.
    for (auto name : {VK_ACCESS_TOKEN, VK_GROUP_ID, VK_STREAM_URL, VK_STREAM_KEY, VK_MODE, YT_STREAM_ID})
        set_value(name, {});
    auto yt = yt_token_file();
    auto rutube = rutube_cookies_file();
    std::optional<std::string> yt_given;
    std::optional<std::string> rutube_given;
    // Captures by reference, so it stores the digests as they stand when it runs; the file
    // pointers let keep_renewed() notice a later switch between disk and memory files.
    auto note_given = [&] {
        std::lock_guard hold(mutex_);
        yt_given_ = yt_given;
        rutube_given_ = rutube_given;
        yt_given_file_ = yt.get();
        rutube_given_file_ = rutube.get();
        activated_ = true;
    };

    // While locked, no digest is noted and the returned list is the layer's names rather than the
    // bound platforms built below.
    if (VaultLayer* layer = vault.layer(); layer && layer->locked()) {
        note_given();
        // Only the public shadow is visible: no secret value, no working file.
        if (auto vk = vault.get("vk")) {
            set_value(VK_GROUP_ID, as_text(*vk, "group_id"));
            set_value(VK_MODE, vk_mode(*vk));
        }
        if (auto youtube = vault.get("youtube")) set_value(YT_STREAM_ID, as_text(*youtube, "stream_id"));
        return layer->names();
    }

    std::vector<std::string> bound;
    if (auto vk = vault.get("vk")) {
        std::string token = as_text(*vk, "token");
        std::string group = as_text(*vk, "group_id");
        std::string url = as_text(*vk, "rtmp_url");
        std::string key = as_text(*vk, "stream_key");
        std::string mode = vk_mode(*vk);
        // A miniapp record never carries a token, URL or key here and counts as bound only with a
        // group id.
        if (mode == "miniapp") {
            token.clear();
            url.clear();
            key.clear();
            if (!group.empty()) bound.push_back("vk");
        } else {
            // With mode "key" and only a token, the token is dropped and VK is not bound.
            if (mode == "key" || mode == "dress") token.clear();
            if (!token.empty() || !key.empty()) bound.push_back("vk");
        }
        set_value(VK_ACCESS_TOKEN, std::move(token));
        set_value(VK_GROUP_ID, std::move(group));
        set_value(VK_STREAM_URL, std::move(url));
        set_value(VK_STREAM_KEY, std::move(key));
        set_value(VK_MODE, std::move(mode));
    }
    if (auto youtube = vault.get("youtube")) {
        set_value(YT_STREAM_ID, as_text(*youtube, "stream_id"));
        auto token = youtube->find("token");
        if (token != youtube->end() && token->is_object()) {
            yt_given = write_json(*yt, *token);
        } else {
            // A record without a token object still counts as bound, but its stale file is
            // removed.
            remove_quietly(*yt);
        }
        bound.push_back("youtube");
    } else {
        remove_quietly(*yt);
    }
    if (auto rt = vault.get("rutube")) {
        auto cookies = rt->find("cookies");
        if (cookies != rt->end() && cookies->is_object()) {
            rutube_given = write_json(*rutube, *cookies);
        } else {
            remove_quietly(*rutube);
        }
        bound.push_back("rutube");
    } else {
        remove_quietly(*rutube);
    }
    note_given();
    return bound;
}

namespace {

// The working file into the record's field, when the file changed since activation and
// the record did not. Without an activation in this process (`given` absent), the record
// is taken for what the last run activated.
void keep_one(Vault& vault, const char* platform, const char* field, const WorkingFile& file,
              std::optional<std::optional<std::string>> given) {
    auto record = vault.get(platform);
    // Dropped since: an unbinding, which a renewal must not undo.
    if (!record || !record->is_object()) return;
    // Outer absent means no activation in this process; the record's own digest then stands in, so
    // any file differing from the record is taken.
    if (!given) given = digest_of(*record, field);
    // Changed since: a new login (or a renewal already kept), which is newer than the file.
    if (digest_of(*record, field) != *given) return;
    auto now = digest_of(file);
    // Example: activation wrote digest D, a client rewrote the file to E, and the record still
    // gives D, so the file's JSON replaces the field.
    if (!now || now == *given) return;
    (*record)[field] = read_json(file);
    vault.put(platform, *record);
}

}  // namespace

void PlatformConfig::keep_renewed(Vault& vault) {
    std::lock_guard vault_hold(Vault::write_lock());
    // While locked the vault shows only the shadow, so nothing is compared or written.
    if (VaultLayer* layer = vault.layer(); layer && layer->locked()) return;
    auto yt = yt_token_file();
    auto rutube = rutube_cookies_file();
    std::optional<std::optional<std::string>> yt_given;
    std::optional<std::optional<std::string>> rutube_given;
    // These stay true when nothing was activated, so both files are then checked against their
    // records.
    bool yt_same = true;
    bool rutube_same = true;
    {
        std::lock_guard hold(mutex_);
        if (activated_) {
            yt_given = yt_given_;
            rutube_given = rutube_given_;
            // A different object means use_memory() switched files after the activation, so that
            // digest is not compared.
            yt_same = yt.get() == yt_given_file_;
            rutube_same = rutube.get() == rutube_given_file_;
        }
    }
    if (yt_same) keep_one(vault, "youtube", "token", *yt, yt_given);
    if (rutube_same) keep_one(vault, "rutube", "cookies", *rutube, rutube_given);
}

void PlatformConfig::persist(Vault& vault) {
    std::lock_guard vault_hold(Vault::write_lock());
    auto yt = yt_token_file();
    // A ParseError from a later file leaves the records already put in place.
    if (yt->exists()) {
        json token = read_json(*yt);
        json record = vault.get("youtube").value_or(json::object());
        record["token"] = std::move(token);
        // An empty stream id never overwrites a stored one.
        if (std::string stream = value(YT_STREAM_ID); !stream.empty()) record["stream_id"] = stream;
        vault.put("youtube", record);
    }
    auto rutube = rutube_cookies_file();
    if (rutube->exists()) {
        json cookies = read_json(*rutube);
        json record = vault.get("rutube").value_or(json::object());
        record["cookies"] = std::move(cookies);
        vault.put("rutube", record);
    }
    if (std::string token = value(VK_ACCESS_TOKEN); !token.empty()) {
        json record = vault.get("vk").value_or(json::object());
        record["token"] = token;
        // The group id is written even when empty, replacing any stored one.
        record["group_id"] = value(VK_GROUP_ID);
        vault.put("vk", record);
    }
}

void PlatformConfig::shred() {
    // Takes no vault lock and clears only the files currently in use.
    remove_quietly(*yt_token_file());
    remove_quietly(*rutube_cookies_file());
}

void PlatformConfig::use_memory(std::optional<MemPair> files) {
    std::lock_guard hold(mutex_);
    // Only the pointers change; no content is copied and the noted digests stay as they were.
    if (files) {
        yt_ = files->first;
        rutube_ = files->second;
    } else {
        yt_ = yt_disk_;
        rutube_ = rutube_disk_;
    }
}

}  // namespace lumar::secrets
