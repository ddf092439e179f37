/*
 * Implements the plan records. Every read goes through normalise, so later code can index "parts",
 * "current", "prev" and "pin" without checks, and save and update write back only those four keys.
 * Parts are JSON maps read through accessors that fall back to empty text, zero or 1. ordered
 * sorts copies by start time, then by creation time. The time helpers convert between wall seconds
 * and local calendar time through localtime_r and mktime, and new_part builds a part from the
 * wizard's input and the streamer's per-platform results.
 */
#include "agent/plan/parts.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <ctime>

#include "agent/secrets/crypto.hpp"

namespace lumar::plan {

namespace {

// Null, numbers and any other non-string read as "", so a missing id or state never equals a real
// id.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

double number_of(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Orders by earlier start first, and on equal starts by earlier "made". Parts equal in both keep
// their stored order because callers use stable_sort.
bool before(const json& a, const json& b) {
    double wa = when_of(a), wb = when_of(b);
    if (wa != wb) return wa < wb;
    return number_of(a.value("made", json())) < number_of(b.value("made", json()));
}

// Rejects values outside ±1e12 seconds, and NaN (its comparisons are false), before the cast to
// time_t, so the text helpers return "—" for them. For example, 1e13 gives nullopt.
std::optional<std::tm> local_tm(double when) {
    if (!(when > -1e12 && when < 1e12)) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(when);
    std::tm out{};
    if (!localtime_r(&t, &out)) return std::nullopt;
    return out;
}

}  // namespace

std::string icon(const std::string& platform) {
    if (platform == platforms::YOUTUBE) return "▶️ YouTube";
    if (platform == platforms::RUTUBE) return "🟣 RUTUBE";
    if (platform == platforms::VK) return "🔵 VK";
    return platform;
}

// Only lowercase hex passes: "0a1b2c3d" is valid and "0A1b2c3d" is not. This matches new_id's
// output.
bool valid_id(std::string_view id) {
    return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Starts from empty(), so absent keys get their defaults and non-text current, prev or pin become
// "". Parts lacking a non-empty string id or a plats object are dropped without notice. Other
// fields are kept as stored.
json normalise(const json& stored) {
    json plan = empty();
    if (!stored.is_object()) return plan;
    for (const char* key : {"current", "prev", "pin"}) plan[key] = text_of(stored.value(key, json()));
    auto parts = stored.value("parts", json());
    if (!parts.is_array()) return plan;
    for (const auto& part : parts) {
        if (!part.is_object() || text_of(part.value("id", json())).empty()) continue;
        if (!part.contains("plats") || !part["plats"].is_object()) continue;
        plan["parts"].push_back(part);
    }
    return plan;
}

json empty() { return {{"parts", json::array()}, {"current", ""}, {"prev", ""}, {"pin", ""}}; }

// Each of the four random bytes becomes two lowercase hex digits, so byte 0x0a gives "0a" and the
// id has eight characters. Clashes with existing ids are not checked here.
std::string new_id() {
    std::string bytes = secrets::random_bytes(4);
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

json load(secrets::Vault& vault) { return normalise(vault.get_meta(META)); }

// Expects all four keys present, as normalise and empty provide. Any other key added in memory is
// not stored.
void save(secrets::Vault& vault, const json& plan) {
    vault.set_meta(META, {{"parts", plan["parts"]}, {"current", plan["current"]}, {"prev", plan["prev"]}, {"pin", plan["pin"]}});
}

// change runs inside update_meta's callback on a freshly normalised copy of the stored value, so
// it sees the latest plan rather than the caller's copy.
json update(secrets::Vault& vault, const std::function<void(json& plan)>& change) {
    return vault.update_meta(META, [&change](const json& stored) {
        json plan = normalise(stored);
        change(plan);
        return json{{"parts", plan["parts"]}, {"current", plan["current"]}, {"prev", plan["prev"]}, {"pin", plan["pin"]}};
    });
}

std::string id_of(const json& part) { return text_of(part.value("id", json())); }
std::string title_of(const json& part) { return part.value("title", ""); }
double when_of(const json& part) { return number_of(part.value("when", json())); }
// Only an integer counts. A missing or fractional n gives 1.
int n_of(const json& part) {
    auto n = part.value("n", json());
    return n.is_number_integer() ? n.get<int>() : 1;
}
std::string state_of(const json& part) { return text_of(part.value("state", json())); }

// The returned pointer points into plan["parts"] and stops being valid after add, remove or prune.
// The contains check also keeps operator[] from inserting a "parts" key.
json* find(json& plan, std::string_view id) {
    if (id.empty() || !plan.contains("parts")) return nullptr;
    for (auto& part : plan["parts"])
        if (id_of(part) == id) return &part;
    return nullptr;
}

// The const_cast only reuses the search; the non-const find changes nothing because of its
// contains check.
const json* find(const json& plan, std::string_view id) { return find(const_cast<json&>(plan), id); }

const json* current(const json& plan) { return find(plan, text_of(plan.value("current", json()))); }

std::vector<json> ordered(const json& plan) {
    std::vector<json> out;
    if (plan.contains("parts"))
        for (const auto& part : plan["parts"]) out.push_back(part);
    std::stable_sort(out.begin(), out.end(), before);
    return out;
}

// Matches the group text exactly. A part whose group is not a string matches only an empty group.
std::vector<json> group_parts(const json& plan, std::string_view group) {
    std::vector<json> out;
    for (auto& part : ordered(plan))
        if (text_of(part.value("group", json())) == group) out.push_back(std::move(part));
    return out;
}

bool has_held(const json& plan) {
    for (const auto& part : plan["parts"])
        if (state_of(part) == "held") return true;
    return false;
}

// The current part stays whatever its age. With KEEP at 43200 s, a non-current part whose when is
// now − 50000 is removed and one at now − 40000 stays. A part without a when reads as 0 and goes
// once now exceeds KEEP. prev is not cleared here.
std::vector<json> prune(json& plan, double now) {
    std::vector<json> removed;
    json kept = json::array();
    std::string cur = text_of(plan.value("current", json()));
    for (auto& part : plan["parts"]) {
        if (id_of(part) != cur && now - when_of(part) > KEEP)
            removed.push_back(std::move(part));
        else
            kept.push_back(std::move(part));
    }
    plan["parts"] = std::move(kept);
    if (!find(plan, text_of(plan.value("pin", json())))) plan["pin"] = "";
    return removed;
}

void add(json& plan, json part) { plan["parts"].push_back(std::move(part)); }

// Only the first part with this id is removed. current is left as it is even when it names this
// part.
std::optional<json> remove(json& plan, std::string_view id) {
    auto& parts = plan["parts"];
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (id_of(*it) != id) continue;
        json part = std::move(*it);
        parts.erase(it);
        if (plan["pin"] == id) plan["pin"] = "";
        if (plan["prev"] == id) plan["prev"] = "";
        return part;
    }
    return std::nullopt;
}

// A platform needs ok true, plus on true when on_only is set, and a non-empty watch link.
json links(const json& part, bool on_only) {
    json out = json::object();
    auto plats = part.value("plats", json::object());
    for (auto& [name, rec] : plats.items()) {
        if (!rec.is_object() || !rec.value("ok", false)) continue;
        if (on_only && !rec.value("on", false)) continue;
        std::string link = text_of(rec.value("watch", json()));
        if (!link.empty()) out[name] = link;
    }
    return out;
}

// The current part shows only its connected platforms' links; every other part shows all created
// ones.
json view(const json& plan, const json& part) {
    bool is_current = id_of(part) == text_of(plan.value("current", json()));
    return {{"id", id_of(part)},
            {"n", n_of(part)},
            {"title", text_of(part.value("title", json()))},
            {"when", when_of(part)},
            {"links", links(part, is_current)},
            {"started", number_of(part.value("started", json()))},
            {"current", is_current}};
}

// YouTube, RUTUBE and VK come first in that order, then other names in the map's iteration order.
// Lines are joined with "\n", without a trailing newline.
std::string links_text(const json& links) {
    std::string out;
    for (const char* name : {platforms::YOUTUBE, platforms::RUTUBE, platforms::VK}) {
        if (links.contains(name)) out += (out.empty() ? "" : "\n") + icon(name) + ": " + text_of(links[name]);
    }
    for (auto& [name, link] : links.items()) {
        if (name == platforms::YOUTUBE || name == platforms::RUTUBE || name == platforms::VK) continue;
        out += (out.empty() ? "" : "\n") + icon(name) + ": " + text_of(link);
    }
    return out;
}

std::string when_text(double when) {
    auto tm = local_tm(when);
    if (!tm) return "—";
    // tm_mon counts from zero, hence the +1. The fields print as day.month hour:minute.
    return fmt::format("{:02}.{:02} {:02}:{:02}", tm->tm_mday, tm->tm_mon + 1, tm->tm_hour, tm->tm_min);
}

std::string hm_text(double when) {
    auto tm = local_tm(when);
    return tm ? fmt::format("{:02}:{:02}", tm->tm_hour, tm->tm_min) : "—";
}

std::string day_text(double when) {
    auto tm = local_tm(when);
    return tm ? fmt::format("{:02}.{:02}", tm->tm_mday, tm->tm_mon + 1) : "—";
}

// A when that local_tm rejects falls back to a zeroed tm here instead of failing.
std::chrono::local_seconds to_local(double when) {
    auto tm = local_tm(when).value_or(std::tm{});
    using namespace std::chrono;
    auto day = local_days(year{tm.tm_year + 1900} / month(tm.tm_mon + 1) / tm.tm_mday);
    return day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

double from_local(std::chrono::local_seconds local) {
    using namespace std::chrono;
    auto day = floor<days>(local);
    year_month_day ymd(day);
    hh_mm_ss hms(local - day);
    std::tm tm{};
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = int(unsigned(ymd.month())) - 1;
    tm.tm_mday = int(unsigned(ymd.day()));
    tm.tm_hour = int(hms.hours().count());
    tm.tm_min = int(hms.minutes().count());
    tm.tm_sec = int(hms.seconds().count());
    // The value -1 lets mktime decide whether daylight saving applies to this local time. If
    // mktime fails, it returns -1, which comes back as -1.0.
    tm.tm_isdst = -1;
    return double(std::mktime(&tm));
}

// A platform record's on is true only for a successful result of a part not made in advance, so
// held parts start with nothing connected. group defaults to the new id, which puts a lone part in
// its own group.
json new_part(const PartInput& input, const broadcast::StreamResult& result) {
    std::string id = new_id();
    json plats = json::object();
    for (const auto& p : result.parts) {
        plats[p.platform] = {{"ok", p.ok},
                             {"id", p.broadcast_id},
                             {"stream", p.stream_id},
                             {"watch", p.watch_url},
                             {"status", p.status},
                             {"error", p.error},
                             {"on", p.ok && !input.in_advance}};
    }
    return {{"id", id},
            {"group", input.group.empty() ? id : input.group},
            {"n", input.n},
            {"title", input.title},
            {"preacher", input.preacher},
            {"desc", input.desc},
            {"cover", input.cover},
            {"when", input.when},
            {"made", input.made},
            {"state", input.in_advance ? "held" : "current"},
            {"vk_hand", input.vk_hand},
            {"vk_dress", input.vk_dress},
            {"plats", std::move(plats)},
            {"started", 0}};
}

}  // namespace lumar::plan
