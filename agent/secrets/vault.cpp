/*
 * Keeps one encrypted JSON document on disk and serves reads from a cache that is checked against
 * the file's identity. The constructor prepares the home folder and obtains the key. document()
 * decrypts and parses only when the file's device, inode, size or times differ from the cached
 * ones. store() encrypts, writes with retries on refused replaces, and records the new identity.
 * modify() joins the two into a read-change-write under the process-wide recursive lock, and the
 * public accessors send platform records to an attached layer while meta always stays in this
 * document.
 */
#include "agent/secrets/vault.hpp"

#include <sys/stat.h>

#include <ctime>
#include <system_error>
#include <thread>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/texts.hpp"

namespace lumar::secrets {

namespace fs = std::filesystem;

namespace {

// Counts tries in total, not retries. With FIRST_PAUSE doubling, the pauses are 50, 100, 200 and
// 400 ms before tries two to five, so a fifth refusal is thrown after 750 ms of waiting.
constexpr int REPLACE_ATTEMPTS = 5;
constexpr std::chrono::milliseconds FIRST_PAUSE{50};

// What tells one vault.enc from another without reading it: every write renames a
// new file into place, so the inode and the change time move with each write.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Gives nothing when stat fails, for instance when the file does not exist, and document() then
// never serves the cache.
std::optional<FileId> identify(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Both sections are present and empty; this is the shape read back when no vault file exists yet.
json empty_document() { return json{{"platforms", json::object()}, {"meta", json::object()}}; }

// Replaces a missing or non-object "platforms" or "meta" with an empty object, so later lookups
// can index both without type checks; every other key is kept as it is.
void normalise(json& doc) {
    for (const char* section : {"platforms", "meta"}) {
        auto it = doc.find(section);
        if (it == doc.end() || !it->is_object()) doc[section] = json::object();
    }
}

// The home folder and every parent made for it are owner-only from their creation. A
// failure here is not fatal by itself: the key file's creation then tells what is wrong.
void prepare_home(const fs::path& home) {
    try {
        files::make_private_dir(home);
    } catch (const fs::filesystem_error&) {
    }
}

// Only these two codes count as a passing hold on the file; any other filesystem error ends
// store() at the first try.
bool refused(const fs::filesystem_error& e) {
    return e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
}

}  // namespace

// Holds the last decrypted document and the identity of the file it came from. valid is cleared
// before each write and set again only when the written file could be identified.
struct Vault::Cache {
    std::optional<FileId> id;
    json document = empty_document();
    bool valid = false;
};

Vault::Vault(fs::path home, VaultOptions options)
    : home_(std::move(home)), file_(home_ / "vault.enc"), options_(std::move(options)),
      cache_(std::make_unique<Cache>()) {
    prepare_home(home_);
    // Each unset option gets its default here, so later code calls keys, write_file and pause
    // without null checks.
    if (!options_.keys) options_.keys = os::default_key_protection(home_);
    if (!options_.write_file) options_.write_file = files::write_private;
    if (!options_.pause) options_.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::string key;
    try {
        // The generator runs only when no key is stored yet. On every way out of this block,
        // success or either failure, the key string is wiped.
        key = options_.keys->load_or_create([] { return std::string(Fernet::generate_key().view()); });
        fernet_.emplace(key);
    } catch (const os::KeyError& e) {
        wipe_string(key);
        // Key storage failures keep their own message; a stored key that Fernet rejects gets a
        // fixed text instead.
        throw VaultError(e.what());
    } catch (const CryptoError&) {
        wipe_string(key);
        throw VaultError(texts::VAULT_KEY_UNREADABLE);
    }
    wipe_string(key);
}

Vault::~Vault() = default;

// A function-local static, so every Vault in the process shares one lock. It is recursive because
// public methods take it and then call modify(), which takes it again.
std::recursive_mutex& Vault::write_lock() {
    static std::recursive_mutex lock;
    return lock;
}

const json& Vault::document() {
    auto id = identify(file_);
    // The cache is served only when it is valid and both the cached and the current identities
    // exist and are equal.
    if (cache_->valid && cache_->id && id && *cache_->id == *id) return cache_->document;
    cache_->valid = false;
    auto token = files::read(file_);
    // With no readable file the result is an empty document. valid stays false, so the next call
    // looks at the disk again.
    if (!token) {
        cache_->document = empty_document();
        cache_->id.reset();
        return cache_->document;
    }
    std::string plain;
    try {
        plain = fernet_->decrypt(*token);
    } catch (const CryptoError&) {
        throw VaultError(texts::VAULT_UNDECRYPTABLE);
    }
    // The plaintext is wiped right after parsing, before either parse error can be thrown.
    std::optional<json> parsed = lumar::json::try_parse(plain);
    wipe_string(plain);
    if (!parsed) throw lumar::json::ParseError(texts::VAULT_NOT_JSON);
    if (!parsed->is_object()) throw lumar::json::ParseError(texts::VAULT_NOT_OBJECT);
    normalise(*parsed);
    cache_->document = std::move(*parsed);
    // Stores the identity taken before the read. If the file is replaced between stat and read,
    // the next call sees a different identity and reads again.
    cache_->id = id;
    cache_->valid = true;
    return cache_->document;
}

void Vault::store(json doc) {
    normalise(doc);
    // Compact output; invalid UTF-8 in strings is replaced rather than thrown, so encoding never
    // stops a write.
    std::string plain = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string token = fernet_->encrypt(plain, static_cast<std::int64_t>(std::time(nullptr)));
    wipe_string(plain);
    // Whatever happens below, the cache must not outlive the file it describes.
    cache_->valid = false;
    for (int attempt = 1;; ++attempt) {
        try {
            options_.write_file(file_, token);
            break;
        } catch (const fs::filesystem_error& e) {
            // Another program (a virus scanner, a backup tool) may hold the file a moment.
            if (!refused(e) || attempt == REPLACE_ATTEMPTS) throw;
            // Example: the third refusal waits 50 × 4 = 200 ms.
            options_.pause(FIRST_PAUSE * (1 << (attempt - 1)));
        }
    }
    // If the new file cannot be stat'ed, valid stays false and the next read goes to disk.
    cache_->id = identify(file_);
    cache_->document = std::move(doc);
    cache_->valid = cache_->id.has_value();
}

// Writes only when change reports a difference, so a call that changes nothing leaves the file and
// its times untouched.
void Vault::modify(const std::function<bool(json& document)>& change) {
    std::lock_guard hold(write_lock());
    json doc = document();
    if (change(doc)) store(std::move(doc));
}

std::optional<json> Vault::get(std::string_view name) {
    std::lock_guard hold(write_lock());
    // The layer check runs under the lock, so a layer cannot be attached or detached midway
    // through the call.
    if (layer_) return layer_->get(name);
    // document() always returns an object under "platforms", so this const lookup never meets a
    // missing section.
    const json& platforms = document()["platforms"];
    auto it = platforms.find(name);
    if (it == platforms.end()) return std::nullopt;
    return *it;
}

void Vault::put(std::string_view name, const json& record) {
    std::lock_guard hold(write_lock());
    if (layer_) return layer_->put(name, record);
    modify([&](json& doc) {
        // operator[] creates an absent slot as null. A null record for an absent name therefore
        // compares equal and writes nothing.
        json& slot = doc["platforms"][std::string(name)];
        if (slot == record) return false;
        slot = record;
        return true;
    });
}

void Vault::drop(std::string_view name) {
    std::lock_guard hold(write_lock());
    if (layer_) return layer_->drop(name);
    // erase returns how many entries it removed; an absent name gives 0 and no write.
    modify([&](json& doc) { return doc["platforms"].erase(std::string(name)) > 0; });
}

std::vector<std::string> Vault::platforms() {
    std::lock_guard hold(write_lock());
    if (layer_) return layer_->platforms();
    std::vector<std::string> names;
    // nlohmann's default object is ordered by key, so the names come out sorted.
    for (const auto& [name, record] : document()["platforms"].items()) names.push_back(name);
    return names;
}

// No layer check here: meta values are read from the document even while a layer is attached.
json Vault::get_meta(std::string_view key, const json& fallback) {
    std::lock_guard hold(write_lock());
    const json& meta = document()["meta"];
    auto it = meta.find(key);
    return it == meta.end() ? fallback : *it;
}

void Vault::set_meta(std::string_view key, const json& value) {
    // A null is stored as a value like any other; only drop_meta removes a key.
    modify([&](json& doc) {
        json& meta = doc["meta"];
        auto it = meta.find(key);
        if (it != meta.end() && *it == value) return false;
        meta[std::string(key)] = value;
        return true;
    });
}

void Vault::drop_meta(const std::vector<std::string>& keys) {
    modify([&](json& doc) {
        bool changed = false;
        // erase sits on the left of ||, so it runs for every key even after an earlier key was
        // removed.
        for (const auto& key : keys) changed = doc["meta"].erase(key) > 0 || changed;
        return changed;
    });
}

// Example: with the key absent and change returning null, nothing is written and null is returned.
// With 3 stored and change returning 4, 4 is written and returned.
json Vault::update_meta(std::string_view key, const std::function<json(const json& current)>& change) {
    json result;
    modify([&](json& doc) {
        json& meta = doc["meta"];
        auto it = meta.find(key);
        bool present = it != meta.end();
        json current = present ? *it : json();
        result = change(current);
        // A null result deletes the key, so update_meta cannot store a null, unlike set_meta.
        if (result.is_null()) {
            if (!present) return false;
            meta.erase(it);
            return true;
        }
        if (present && current == result) return false;
        meta[std::string(key)] = result;
        return true;
    });
    return result;
}

void Vault::set_layer(VaultLayer* layer) {
    std::lock_guard hold(write_lock());
    layer_ = layer;
}

VaultLayer* Vault::layer() {
    std::lock_guard hold(write_lock());
    return layer_;
}

json Vault::read_document() {
    std::lock_guard hold(write_lock());
    return document();
}

json Vault::reread_document() {
    std::lock_guard hold(write_lock());
    // Clearing valid forces a decrypt even when the file's identity still matches.
    cache_->valid = false;
    return document();
}

void Vault::write_document(const json& doc) {
    std::lock_guard hold(write_lock());
    store(doc);
}

}  // namespace lumar::secrets
