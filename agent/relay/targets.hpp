// Relay targets and the rows of the files that keep them (targets.json,
// manual_targets.json, held.json). Pure functions over values, any thread; file access
// is done by the caller through files::write_private and read_target_file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/base/errors.hpp"

namespace lumar::relay {

inline constexpr std::string_view PLATFORM = "platform";
inline constexpr std::string_view MANUAL = "manual";

struct Target {
    std::string name;
    std::string url;
    std::string key;
    bool enabled = true;
    std::string kind = std::string(PLATFORM);

    bool operator==(const Target&) const = default;
};

// An operation refused because of its arguments (a reserved or empty name).
class TargetRefused : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "ValueError"; }
};

// The url without trailing slashes, "/", the key.
std::string full_address(const Target& target);

// Enabled, with a key, and aimed at an RTMP server: only "rtmp://" and "rtmps://"
// addresses are pushed, so that no stored address can make ffmpeg write elsewhere
// (a file, another protocol).
bool pushable(const Target& target);

// Names a manual output may not take, in any letter case: the platforms' own (after a
// restart a manual "youtube" would otherwise take the platform's place) and the
// recorder's, which the rate measurement would mistake for it.
bool reserved_output_name(std::string_view name);

// One stored row: name, url, key, enabled, kind (and "at" for platform rows).
nlohmann::ordered_json target_row(const Target& target, std::optional<double> at = std::nullopt);

// Manual rows as stored, without rows under a reserved name. Rows before a malformed
// one are appended to `out`, then the malformed one throws (the caller logs it and
// keeps what was read).
void parse_manual_rows(const nlohmann::json& rows, std::vector<Target>& out);

struct RestoredRow {
    Target target;
    double at = 0;
    double age = 0;  // seconds
};

struct Restore {
    std::vector<RestoredRow> restored;
    std::vector<std::string> stale;
};

// Platform rows taken back after a restart (or from the phone lock): rows younger than
// the time-to-live and not dated too far ahead, whose name is not `taken` yet.
Restore accept_platform_rows(const nlohmann::json& rows, double wall_now,
                             const std::function<bool(const std::string&)>& taken);

struct HoldsFile {
    std::vector<std::string> names;
    std::optional<double> gone;
};

HoldsFile parse_holds(const nlohmann::json& doc);
std::string holds_text(const std::set<std::string>& names, std::optional<double> gone);

// A relay file's JSON: nullopt when it does not exist; throws json::ParseError (with a
// fixed text, never the file's content) or a filesystem error when it cannot be read.
// The file's mode is tightened to 0600 first, for files written by older versions.
std::optional<nlohmann::json> read_target_file(const std::filesystem::path& path);

}  // namespace lumar::relay
