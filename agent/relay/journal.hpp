// The journal of one part's audio recording (rec.json): the segments with their
// wall-clock times and when each platform began the part. Pure functions and file
// reads, any thread; nothing is owned.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::relay {

struct Segment {
    double start = 0;
    std::optional<double> stop;  // none while recording, or when the agent was killed meanwhile
    std::string file;            // name inside the part folder

    bool operator==(const Segment&) const = default;
};

struct Journal {
    std::vector<Segment> segs;
    std::map<std::string, double> plat_start;

    bool operator==(const Journal&) const = default;
};

inline constexpr std::string_view JOURNAL_FILE = "rec.json";

// A part identifier: 1 to 64 of [0-9A-Za-z_-].
bool valid_part(std::string_view part);

// The journal as stored in `part_dir`, cleaned for use: rows with unreadable numbers,
// unsafe or missing files are dropped, a missing stop is taken from the file's time.
// An empty journal when the file is missing or unreadable.
Journal read_journal(const std::filesystem::path& part_dir);

// The stored form of a journal (stop null while a segment is open).
std::string journal_text(const Journal& journal);

}  // namespace lumar::relay
