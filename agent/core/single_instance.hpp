// One agent per home folder. The lock is held by the operating system on an open file,
// so a crash or power cut releases it; a second copy leaves a request file asking the
// running copy to show its settings page, and the running copy's watcher thread acts on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "agent/os/file_lock.hpp"

namespace lumar::core {

inline constexpr const char* LOCK_NAME = "agent.lock";
inline constexpr const char* SHOW_NAME = "show-settings";
inline constexpr std::chrono::milliseconds SHOW_EVERY{1000};

// Takes the lock; keep the result for the life of the process. nullopt: another copy runs.
// A lock file that cannot be opened is no other copy: std::filesystem::filesystem_error.
std::optional<os::FileLock> hold(const std::filesystem::path& home);

// Second copy: asks the running copy to show its settings page.
void ask_show(const std::filesystem::path& home);

// Running copy: drops a request left from before, then every `every` calls `show` once
// for each request found. The thread stops when the returned object is destroyed.
std::jthread watch_show(const std::filesystem::path& home, std::function<void()> show,
                        std::chrono::milliseconds every = SHOW_EVERY);

}  // namespace lumar::core
