/*
 * Builds push addresses, decides which targets may be pushed and which names are reserved, and
 * turns targets and holds into and out of the JSON rows of the relay's files. Manual rows are read
 * strictly: the first malformed row throws, after earlier rows were kept. Platform rows are read
 * leniently: unreadable rows are skipped, and rows too old or dated too far ahead are returned by
 * name as stale. read_target_file tightens the file's permissions before reading it.
 */
#include "agent/relay/targets.hpp"

#include <cmath>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/platforms/platform.hpp"
#include "agent/relay/constants.hpp"

namespace lumar::relay {

using nlohmann::json;
namespace lj = lumar::json;

std::string full_address(const Target& target) {
    std::string_view url = target.url;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url) + "/" + target.key;
}

bool pushable(const Target& target) {
    if (!target.enabled || target.key.empty()) return false;
    std::string_view url = target.url;
    return url.starts_with("rtmp://") || url.starts_with("rtmps://");
}

bool reserved_output_name(std::string_view name) {
    // Only ASCII A–Z are lowered; the lowered name must then equal one of the four reserved names
    // exactly.
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view taken : {REC_TAG, std::string_view(platforms::YOUTUBE), std::string_view(platforms::RUTUBE),
                                   std::string_view(platforms::VK)}) {
        if (lower == taken) return true;
    }
    return false;
}

nlohmann::ordered_json target_row(const Target& target, std::optional<double> at) {
    nlohmann::ordered_json row;
    row["name"] = target.name;
    row["url"] = target.url;
    row["key"] = target.key;
    row["enabled"] = target.enabled;
    row["kind"] = target.kind;
    // "at" appears only when given, so manual rows carry no date.
    if (at) row["at"] = *at;
    return row;
}

namespace {

// A row's fields; a field of the wrong type makes the row unreadable.
Target row_target(const json& row, std::string_view kind) {
    // Missing or null text fields become empty strings, and a missing or null "enabled" keeps the
    // default true. The kind comes from the argument, never from the row.
    if (!row.is_object()) throw lj::ParseError("строка цели не объект");
    auto text = [&](const char* key) {
        auto it = row.find(key);
        if (it == row.end() || it->is_null()) return std::string();
        if (!it->is_string()) throw lj::ParseError("поле цели не текст");
        return it->get<std::string>();
    };
    Target t;
    t.name = text("name");
    t.url = text("url");
    t.key = text("key");
    auto enabled = row.find("enabled");
    if (enabled != row.end() && !enabled->is_null()) {
        if (!enabled->is_boolean()) throw lj::ParseError("поле цели не да/нет");
        t.enabled = enabled->get<bool>();
    }
    t.kind = std::string(kind);
    return t;
}

}  // namespace

void parse_manual_rows(const json& rows, std::vector<Target>& out) {
    if (!rows.is_array()) throw lj::ParseError("ручные цели не список");
    for (const auto& row : rows) {
        // Rows are appended in file order, so a throw partway leaves the rows before it in `out`.
        // An empty name throws, while a reserved name is skipped without error.
        Target t = row_target(row, MANUAL);
        if (t.name.empty()) throw lj::ParseError("ручная цель без имени");
        // Kept by an older version that allowed it; the platform's own target wins.
        if (reserved_output_name(t.name)) continue;
        out.push_back(std::move(t));
    }
}

Restore accept_platform_rows(const json& rows, double wall_now, const std::function<bool(const std::string&)>& taken) {
    Restore result;
    // Anything but an array gives an empty result.
    if (!rows.is_array()) return result;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        auto at = row.find("at");
        auto name = row.find("name");
        // Rows without a numeric "at" or a non-empty text "name" are dropped silently, not
        // reported as stale; so are rows whose fields have the wrong type.
        if (at == row.end() || !at->is_number() || name == row.end() || !name->is_string()) continue;
        if (name->get<std::string>().empty()) continue;
        Target t;
        try {
            t = row_target(row, PLATFORM);
        } catch (const lj::ParseError&) {
            continue;
        }
        double when = at->get<double>();
        // A row is stale when it is older than PLATFORM_TTL or dated ahead by more than
        // CLOCK_SLACK. Example: wall_now 1000 and at 1010 give age -10, which is stale only when
        // CLOCK_SLACK is below 10.
        double age = wall_now - when;
        if (!std::isfinite(when) || age > PLATFORM_TTL || age < -CLOCK_SLACK) {
            result.stale.push_back(t.name);
            continue;
        }
        // Stale rows are reported even if their name repeats. Among fresh rows, a name already
        // taken is skipped, and a repeated name keeps only its first row.
        if (taken(t.name) || !seen.insert(t.name).second) continue;
        result.restored.push_back({std::move(t), when, age});
    }
    return result;
}

HoldsFile parse_holds(const json& doc) {
    HoldsFile h;
    // Only a non-object throws. Non-text or empty names are dropped, and a non-numeric "gone" is
    // left unset.
    if (!doc.is_object()) throw lj::ParseError("стоп площадок не объект");
    auto names = doc.find("names");
    if (names != doc.end() && names->is_array()) {
        for (const auto& n : *names) {
            if (n.is_string() && !n.get<std::string>().empty()) h.names.push_back(n.get<std::string>());
        }
    }
    auto gone = doc.find("gone");
    if (gone != doc.end() && gone->is_number()) h.gone = gone->get<double>();
    return h;
}

std::string holds_text(const std::set<std::string>& names, std::optional<double> gone) {
    nlohmann::ordered_json doc;
    // Names are written in the set's sorted order, and an absent gone time is stored as null.
    doc["names"] = json::array();
    for (const auto& n : names) doc["names"].push_back(n);
    doc["gone"] = gone ? json(*gone) : json(nullptr);
    return doc.dump();
}

std::optional<json> read_target_file(const std::filesystem::path& path) {
    std::error_code ec;
    // An error while checking existence counts as no file. A failure to change the mode is
    // ignored, because its error code is never read.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    auto text = files::read(path);
    if (!text) return std::nullopt;
    return lumar::json::parse(*text, "файл раздачи не JSON");
}

}  // namespace lumar::relay
