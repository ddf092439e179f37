/*
 * Reads and writes one part's recording journal, a JSON object with a segs array of [start, stop
 * or null, file] rows and a plat_start map of numbers. read_journal keeps only rows whose shape,
 * file name and file on disk check out, and it fills every missing stop, so each segment it
 * returns has a stop. journal_text writes the same shape back, with null for an open segment, and
 * valid_part checks part identifiers.
 */
#include "agent/relay/journal.hpp"

#include <algorithm>
#include <chrono>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"

namespace lumar::relay {

namespace fs = std::filesystem;
using nlohmann::json;

// Only ASCII letters, digits, underscore and hyphen pass, so an identifier cannot carry a path
// separator or a dot.
bool valid_part(std::string_view part) {
    if (part.empty() || part.size() > 64) return false;
    return std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    });
}

namespace {

// The file's last write time as Unix seconds, or none when it cannot be read.
std::optional<double> modified_seconds(const fs::path& file) {
    std::error_code ec;
    auto when = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    auto sys = std::chrono::file_clock::to_sys(when);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

}  // namespace

Journal read_journal(const fs::path& part_dir) {
    Journal out;
    std::optional<json> doc;
    // Read or parse failures, whether thrown or returned empty, all end in an empty journal.
    try {
        auto text = files::read(part_dir / JOURNAL_FILE);
        if (text) doc = lumar::json::try_parse(*text);
    } catch (const std::exception&) {
        doc.reset();
    }
    if (!doc || !doc->is_object()) return out;
    auto segs = doc->find("segs");
    if (segs != doc->end() && segs->is_array()) {
        for (const auto& row : *segs) {
            if (!row.is_array() || row.size() < 3) continue;
            if (!row[0].is_number() || !row[2].is_string()) continue;
            if (!row[1].is_null() && !row[1].is_number()) continue;
            std::string file = row[2].get<std::string>();
            // Names containing a slash or backslash are dropped, so a row cannot point outside the
            // part folder.
            if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos) continue;
            std::error_code ec;
            if (!fs::exists(part_dir / file, ec)) continue;
            double start = row[0].get<double>();
            // An open stop takes the file's last write time, falling back to start. A stop before
            // its start is raised to start, so start 100 with stop 90 becomes 100 to 100.
            double stop = row[1].is_number() ? row[1].get<double>() : modified_seconds(part_dir / file).value_or(start);
            out.segs.push_back({start, std::max(start, stop), file});
        }
    }
    auto plat = doc->find("plat_start");
    if (plat != doc->end() && plat->is_object()) {
        for (const auto& [name, value] : plat->items()) {
            if (value.is_number()) out.plat_start[name] = value.get<double>();
        }
    }
    return out;
}

std::string journal_text(const Journal& journal) {
    json doc;
    doc["segs"] = json::array();
    for (const auto& s : journal.segs) {
        doc["segs"].push_back(json::array({s.start, s.stop ? json(*s.stop) : json(nullptr), s.file}));
    }
    doc["plat_start"] = json::object();
    for (const auto& [name, at] : journal.plat_start) doc["plat_start"][name] = at;
    return doc.dump();
}

}  // namespace lumar::relay
