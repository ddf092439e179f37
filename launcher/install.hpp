// The install root as the launcher sees it: version order, the active version, the agent
// executable of a version, the environment given to the agent, and rolling back.
// Called from the launcher's single thread; owns no state beyond the files it writes.
#pragma once

#include <compare>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::launcher {

#ifdef _WIN32
inline constexpr std::string_view AGENT_EXE = "agent.exe";
inline constexpr std::string_view MEDIAMTX_EXE = "mediamtx.exe";
inline constexpr std::string_view FFMPEG_EXE = "ffmpeg.exe";
#else
inline constexpr std::string_view AGENT_EXE = "agent";
inline constexpr std::string_view MEDIAMTX_EXE = "mediamtx";
inline constexpr std::string_view FFMPEG_EXE = "ffmpeg";
#endif
inline constexpr std::string_view CURRENT_FILE = "current.txt";
inline constexpr std::string_view BAD_FILE = "bad-version.txt";
inline constexpr std::string_view VERSION_DIR_PREFIX = "app-";

// Versions compare by their dot-separated all-digit parts as whole numbers, element by
// element (0.10.0 is newer than 0.9.0); other parts are skipped.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
// False for a version without any all-digit part ("dev").
bool has_version_number(std::string_view version);

// The trimmed text of current.txt; absent when it is missing, unreadable or empty.
std::optional<std::string> current_version(const std::filesystem::path& root);

// The agent executable of `version` (app-{version}/agent); absent when it does not exist.
std::optional<std::filesystem::path> agent_command(const std::filesystem::path& root, std::string_view version);

// `base` ("NAME=value" entries) plus LUMAR_HOME, LUMAR_MEDIAMTX and LUMAR_FFMPEG pointing
// into the root, each added only when `base` does not set it already.
std::vector<std::string> agent_environment(const std::filesystem::path& root, std::vector<std::string> base);

// Switches to the newest installed version older than `bad` that has its executable and
// is not already marked bad; marks `bad` in bad-version.txt. Gives that version, or absent
// when there is none or a file could not be written. Messages go to `messages`.
std::optional<std::string> rollback(const std::filesystem::path& root, std::string_view bad, std::ostream& messages);

}  // namespace lumar::launcher
