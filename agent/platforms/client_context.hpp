// What every platform client is built with: the HTTP client, the route table, the
// platform configuration (named values and working files) and a clock. Any thread;
// the context holds shared references and owns nothing the clients change.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/base/clock.hpp"
#include "agent/net/http.hpp"
#include "agent/platforms/routes.hpp"

namespace lumar::platforms {

// Names of the configuration values and working files the clients read.
inline constexpr const char* VK_ACCESS_TOKEN = "VK_ACCESS_TOKEN";
inline constexpr const char* VK_GROUP_ID = "VK_GROUP_ID";
inline constexpr const char* VK_STREAM_URL = "VK_STREAM_URL";
inline constexpr const char* VK_STREAM_KEY = "VK_STREAM_KEY";
inline constexpr const char* VK_MODE = "VK_MODE";
inline constexpr const char* YT_STREAM_ID = "YT_STREAM_ID";
inline constexpr const char* YT_TOKEN_FILE = "YT_TOKEN_FILE";
inline constexpr const char* RUTUBE_COOKIES_FILE = "RUTUBE_COOKIES_FILE";

// A secret-bearing file a client reads and rewrites: on disk, or held in memory while
// the phone lock is on. Writes are whole and atomic.
class WorkingFile {
public:
    virtual ~WorkingFile() = default;
    virtual bool exists() const = 0;
    // The whole text; throws when the file is missing.
    virtual std::string read() const = 0;
    virtual void write(std::string_view text) = 0;
    // A real file on disk beside it that serialises renewals between processes.
    virtual std::filesystem::path lock_path() const = 0;
};

// A working file on disk, written owner-only through a ".new" sibling and a rename.
class DiskFile final : public WorkingFile {
public:
    explicit DiskFile(std::filesystem::path path) : path_(std::move(path)) {}
    bool exists() const override;
    std::string read() const override;
    void write(std::string_view text) override;
    std::filesystem::path lock_path() const override;

private:
    std::filesystem::path path_;
};

// The process's platform configuration as the clients see it.
class PlatformConfig {
public:
    virtual ~PlatformConfig() = default;
    // A named value; empty when unset.
    virtual std::string value(std::string_view name) const = 0;
    virtual std::shared_ptr<WorkingFile> file(std::string_view name) const = 0;
};

// A configuration held in a map with working files on disk; thread-safe.
class MapConfig final : public PlatformConfig {
public:
    std::string value(std::string_view name) const override;
    std::shared_ptr<WorkingFile> file(std::string_view name) const override;
    void set(const std::string& name, const std::string& value);
    void set_file(const std::string& name, std::shared_ptr<WorkingFile> file);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
    std::map<std::string, std::shared_ptr<WorkingFile>, std::less<>> files_;
};

struct ClientContext {
    std::shared_ptr<const net::Client> http{};
    std::shared_ptr<const Routes> routes{};
    std::shared_ptr<const PlatformConfig> config{};
    std::shared_ptr<const Clock> clock{};
};

}  // namespace lumar::platforms
