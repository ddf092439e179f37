// The phone lock store: while on, every platform secret, the relay outputs, the Google
// project file and the OBS key lie in vault.enc under a key K that only the owner's
// phone keeps; the vault's platform section holds a public shadow. Any thread: all
// state sits under the vault's write lock, and the state queries read a snapshot of it
// without that lock, so the keyboard never waits while a switch writes and erases files. Owns K (wiped on closing), the opened view
// and the two memory working files; borrows the vault and the configuration.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/base/clock.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/platform_config.hpp"
#include "agent/secrets/vault_layer.hpp"

namespace lumar::secrets {

class Vault;

class PhoneLock final : public VaultLayer {
public:
    // Removes a leftover of an interrupted switch-on. When on: becomes the vault's
    // layer, moves the working files to memory and erases plain leftovers. Always
    // starts locked.
    PhoneLock(Vault& vault, PlatformConfig& config, std::filesystem::path home, const Clock& clock);
    ~PhoneLock() override;
    PhoneLock(const PhoneLock&) = delete;
    PhoneLock& operator=(const PhoneLock&) = delete;

    // Never wait on the vault's write lock.
    bool on() const;
    bool locked() override;
    bool opened() const;
    // "off", "open" or "locked".
    std::string state() const;
    // While open: when it will lock by itself (Unix seconds); else 0.
    std::int64_t until() const;
    bool live() const;
    // While open: whether it is time to lock again.
    bool due();
    // From the relay's thread: a stream started (true) or ended (false).
    void note_stream(bool live);

    // VaultLayer: platform records from the view while open, else from the shadow.
    std::optional<nlohmann::json> get(std::string_view name) override;
    void put(std::string_view name, const nlohmann::json& record) override;
    void drop(std::string_view name) override;
    std::vector<std::string> platforms() override;
    std::vector<std::string> names() override;

    // Relay rows of kind "manual" or "targets" (any other kind: std::invalid_argument):
    // saved under K while open, so outputs set up days ahead survive; else ignored.
    void relay_save(std::string_view kind, const nlohmann::json& rows);
    nlohmann::json relay_rows(std::string_view kind);
    std::optional<std::string> file_get(std::string_view name);
    void file_put(std::string_view name, std::string_view text);
    nlohmann::json extra_get(std::string_view name);
    void extra_put(std::string_view name, const nlohmann::json& value);

    // Switches on with K; afterwards the lock is on and locked. Throws LockError.
    void enable(const SecretBytes& key, std::string_view fingerprint);
    // Opens with K. Throws LockError, WrongKey or LayerDamaged; nothing changes then.
    void open(const SecretBytes& key);
    void close();
    // Switches off; only while open. Throws LockError. A failure leaves the lock on and
    // erases the plain files it had written so far.
    void disable();
    // Throws the locked secrets away for good and switches off; only while on, else
    // LockError.
    void forget();
    void sweep(bool with_browser);
    void wipe_browser();

private:
    bool opened_locked() const { return !key_.empty() && view_.has_value(); }
    // Seals the changed view and writes it; the view in memory becomes it only once the
    // write went through, so a failed save leaves the lock as it was.
    void save(nlohmann::json view);
    nlohmann::json collect(const nlohmann::json& document);
    // Forces vault.enc and its folder to disk; a failure is logged and returns false.
    bool flushed();
    void become_layer();
    void stop_being_layer();
    void mem_wrote(std::string_view platform, std::string_view field, std::string_view text);
    void use_memory_files();
    // Copies the state into the snapshot the queries read; under the write lock.
    void publish();

    Vault& vault_;
    PlatformConfig& config_;
    std::filesystem::path home_;
    const Clock& clock_;
    bool on_ = false;
    SecretBytes key_;
    std::optional<nlohmann::json> view_;
    std::int64_t opened_at_ = 0;
    std::optional<std::int64_t> ended_at_;
    bool live_ = false;
    std::optional<PlatformConfig::MemPair> mem_;

    enum Shown : int { OFF, LOCKED, OPEN };
    std::atomic<int> shown_{OFF};
    std::atomic<std::int64_t> shown_until_{0};
    std::atomic<bool> shown_live_{false};
};

}  // namespace lumar::secrets
