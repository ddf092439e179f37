// Whole-file writes for secret and state files, and plain reads.
// write_private: "name.new" is created owner-only from its first byte (never chmod-ed
// afterwards), written, synced, renamed over "name", and the folder is synced, so a
// crash or power cut leaves either the old file or the new one. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumar::files {

// Atomically replaces `path` with `data`, mode 0600. Throws std::filesystem::filesystem_error.
void write_private(const std::filesystem::path& path, std::string_view data);

// Creates the folder (and missing parents) and makes the folder itself owner-only (0700).
void make_private_dir(const std::filesystem::path& dir);

// The whole file, or nullopt when it does not exist. Other failures throw.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace lumar::files
