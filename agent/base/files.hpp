// Whole-file writes for secret and state files, owner-only folders, and plain reads.
// write_private: a temporary sibling of its own is created owner-only from its first byte
// (never chmod-ed afterwards), written, synced, renamed over "name", and the folder is
// synced, so a crash or power cut leaves either the old file or the new one. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::files {

// Atomically replaces `path` with `data`, mode 0600. Two writers of one file at once each
// write their own temporary ("name.new.PID.N"); the last rename wins and neither fails.
// Temporaries left by writers whose process is gone are removed on the way.
// Throws std::filesystem::filesystem_error.
void write_private(const std::filesystem::path& path, std::string_view data);

// The temporaries of write_private (and a plain "name.new") lying beside `path`.
std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& path);

// Creates the folder and every missing parent owner-only (0700) whatever the umask, and
// makes the folder itself owner-only when it already existed. Parents that existed keep
// their mode. Throws std::filesystem::filesystem_error.
void make_private_dir(const std::filesystem::path& dir);

// The whole file, or nullopt when it does not exist. Other failures throw.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace lumar::files
