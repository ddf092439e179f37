// The one configuration the platform clients read: a few named values and two working
// files, filled from the vault by activate() and carried back by persist(). Any thread:
// values and file choices sit behind a mutex. Owns the disk and memory working files.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/secrets/working_file.hpp"

namespace lumar::secrets {

class Vault;

inline constexpr std::string_view VK_API_VERSION = "VK_API_VERSION";
inline constexpr std::string_view VK_ACCESS_TOKEN = "VK_ACCESS_TOKEN";
inline constexpr std::string_view VK_GROUP_ID = "VK_GROUP_ID";
inline constexpr std::string_view VK_STREAM_URL = "VK_STREAM_URL";
inline constexpr std::string_view VK_STREAM_KEY = "VK_STREAM_KEY";
inline constexpr std::string_view VK_MODE = "VK_MODE";
inline constexpr std::string_view YT_STREAM_ID = "YT_STREAM_ID";

inline constexpr std::string_view DEFAULT_VK_API_VERSION = "5.199";
inline constexpr std::string_view YT_TOKEN_NAME = "yt_token.json";
inline constexpr std::string_view RUTUBE_COOKIES_NAME = "rutube_cookies.json";

// The mode a VK record implies: its `mode`, else `token` with a token, else `key`
// with a stream key, else empty.
std::string vk_mode(const nlohmann::json& record);

class PlatformConfig {
public:
    using MemPair = std::pair<std::shared_ptr<MemFile>, std::shared_ptr<MemFile>>;

    explicit PlatformConfig(std::filesystem::path run_dir);
    // LUMAR_RUN if set, else "run" in ".lumar" of the user's home folder.
    static std::filesystem::path default_run_dir();

    std::string value(std::string_view name) const;
    void set_value(std::string_view name, std::string value);
    std::shared_ptr<WorkingFile> yt_token_file() const;
    std::shared_ptr<WorkingFile> rutube_cookies_file() const;
    const std::filesystem::path& run_dir() const { return run_dir_; }

    // Fills the values and working files from the vault; returns the bound platforms
    // in the order vk, youtube, rutube. Every value and working file of a platform
    // without a record is cleared, so a dropped login never comes back.
    std::vector<std::string> activate(Vault& vault);
    // Stores what the platforms renewed back into the vault.
    void persist(Vault& vault);
    // Stores a working file into the vault only when a client renewed it since the last
    // activate() and the vault still holds what that activation wrote: a record replaced
    // since (a new login) or dropped since (an unbinding) wins over the file. Before the
    // first activate() (a new process), a file that differs from its record is the last
    // run's renewal. Nothing while the phone lock's layer is locked.
    void keep_renewed(Vault& vault);
    // Deletes both working files; failures are ignored.
    void shred();
    // Memory files in place of the disk files (phone lock on), or the disk files again.
    void use_memory(std::optional<MemPair> files);

private:
    std::filesystem::path run_dir_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
    std::shared_ptr<WorkingFile> yt_disk_;
    std::shared_ptr<WorkingFile> rutube_disk_;
    std::shared_ptr<WorkingFile> yt_;
    std::shared_ptr<WorkingFile> rutube_;
    // SHA-256 of the text the last activate() wrote to each working file; none when it
    // wrote none. Only digests: the logins themselves stay in the files and the vault.
    std::optional<std::string> yt_given_;
    std::optional<std::string> rutube_given_;
    // The files those digests are of: after a switch between disk and memory files the
    // digests say nothing about the files now in use. Compared only, never followed.
    const WorkingFile* yt_given_file_ = nullptr;
    const WorkingFile* rutube_given_file_ = nullptr;
    bool activated_ = false;
};

}  // namespace lumar::secrets
