// The vault: one Fernet-encrypted JSON document, vault.enc in the home folder, holding
// the platform records and the flat "meta" map. Any thread: every read and every
// read-modify-write runs under one process-wide re-entrant lock. Owns its key and a
// cache of the decrypted document; the phone lock's layer is borrowed, not owned.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/os/key_protection.hpp"
#include "agent/secrets/fernet.hpp"
#include "agent/secrets/vault_layer.hpp"

namespace lumar::secrets {

using nlohmann::json;

struct VaultOptions {
    // Where the key lives; null: the operating system's own way for this home.
    std::shared_ptr<os::KeyProtection> keys;
    // Whole-file private write; null: files::write_private. Tests put faults here.
    std::function<void(const std::filesystem::path&, std::string_view)> write_file;
    // Pause between refused replaces; null: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> pause;
};

class Vault {
public:
    // Creates the home folder (0700) if missing and loads or makes the key.
    // Throws VaultError when the key cannot be had.
    explicit Vault(std::filesystem::path home, VaultOptions options = {});
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Platform records; with a layer attached, the layer answers.
    std::optional<json> get(std::string_view name);
    // Stores the record whole (writers merge the old record themselves). May throw VaultLocked.
    void put(std::string_view name, const json& record);
    void drop(std::string_view name);
    std::vector<std::string> platforms();

    // Meta values never go to the layer.
    json get_meta(std::string_view key, const json& fallback = nullptr);
    // Stores the value, null included; an unchanged value writes nothing.
    void set_meta(std::string_view key, const json& value);
    // Removes every given key in one write; absent keys are ignored.
    void drop_meta(const std::vector<std::string>& keys);
    // Reads the value (null when absent), applies `change` and stores its result, all
    // under the write lock, so concurrent updates of a record are never lost. A null
    // result removes the key; an unchanged value writes nothing. Returns the result.
    json update_meta(std::string_view key, const std::function<json(const json& current)>& change);

    // The phone lock's layer; null detaches it.
    void set_layer(VaultLayer* layer);
    VaultLayer* layer();

    // Whole-document access for the phone lock. The document always has `platforms`
    // and `meta` objects. Hold write_lock() across a read and its write.
    json read_document();
    // The document read from the file anew, not from the cache: the proof of what
    // actually reached the disk.
    json reread_document();
    void write_document(const json& document);

    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& home() const { return home_; }

    // The process-wide re-entrant lock over every vault read and write.
    static std::recursive_mutex& write_lock();

private:
    struct Cache;
    const json& document();
    void store(json document);
    void modify(const std::function<bool(json& document)>& change);

    std::filesystem::path home_;
    std::filesystem::path file_;
    VaultOptions options_;
    std::optional<Fernet> fernet_;
    VaultLayer* layer_ = nullptr;
    std::unique_ptr<Cache> cache_;
};

}  // namespace lumar::secrets
