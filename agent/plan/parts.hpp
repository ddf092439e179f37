// The service plan's records: the plan map stored in the vault, its parts and their
// platform records, and the pure functions that read and change them. Any thread; no
// input or output except load and save, which go through the vault.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/broadcast/streamer.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::plan {

using nlohmann::json;

// A part takes the relay at the earliest this long before its start.
inline constexpr double LEAD = 1200;
// Parts starting closer than this may be one part created twice.
inline constexpr double SLOT = 900;
// A stream gap shorter than this is a drop inside a part, not its end.
inline constexpr double QUIET = 120;
// Parts that started longer ago than this are removed (never the current one).
inline constexpr double KEEP = 43200;
// Connection attempts per platform before the timer stops retrying.
inline constexpr int TRIES = 10;

inline constexpr const char* META = "stream_plan";
inline constexpr const char* SEEN_META = "stream_plan_seen";

// "▶️ YouTube", "🟣 RUTUBE", "🔵 VK"; other names as they are.
std::string icon(const std::string& platform);
// A part id: eight lowercase hexadecimal characters. Only such ids name files.
bool valid_id(std::string_view id);

// The stored plan read as far as it is valid: parts that are maps with an id and a
// `plats` map, the three texts present.
json normalise(const json& stored);
json empty();
std::string new_id();

// Vault access: the plan as stored, and one read-modify-write under the vault lock.
json load(secrets::Vault& vault);
void save(secrets::Vault& vault, const json& plan);
json update(secrets::Vault& vault, const std::function<void(json& plan)>& change);

// Part accessors with the record's defaults.
std::string id_of(const json& part);
std::string title_of(const json& part);
double when_of(const json& part);
int n_of(const json& part);
std::string state_of(const json& part);

// The part with this id, or null (also for an empty id).
json* find(json& plan, std::string_view id);
const json* find(const json& plan, std::string_view id);
const json* current(const json& plan);
// Copies of the parts sorted by (when, made).
std::vector<json> ordered(const json& plan);
std::vector<json> group_parts(const json& plan, std::string_view group);
bool has_held(const json& plan);
// Removes parts (not the current one) that started more than KEEP before now; clears a
// pin whose part is gone; returns the removed parts.
std::vector<json> prune(json& plan, double now);
void add(json& plan, json part);
// Removes the part, clearing `pin` and `prev` that point to it; the removed part.
std::optional<json> remove(json& plan, std::string_view id);

// Platform -> watch link for created platforms with a link; only connected ones when asked.
json links(const json& part, bool on_only);
// The part as announcements and screens see it: no broadcast ids, no keys.
json view(const json& plan, const json& part);
std::string links_text(const json& links);
// "07.11 10:00" in local time; "—" when it cannot be formatted.
std::string when_text(double when);
// Local "HH:MM" and "dd.mm" of a wall time.
std::string hm_text(double when);
std::string day_text(double when);

// Wall seconds <-> the local date-time the platforms are given.
std::chrono::local_seconds to_local(double when);
double from_local(std::chrono::local_seconds local);

// What the wizard gives for a new part besides the streamer's result.
struct PartInput {
    std::string group{};  // empty: the new id
    int n = 1;
    std::string title{}, preacher{}, desc{}, cover{};
    double when = 0;
    double made = 0;
    bool in_advance = false;
    bool vk_hand = false;
    bool vk_dress = false;
};
json new_part(const PartInput& input, const broadcast::StreamResult& result);

}  // namespace lumar::plan
