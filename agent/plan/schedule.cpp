/*
 * Decides which part owns the relay from the plan map. schedule drops parts superseded by a
 * later-made record in the same slot, keeps the rest in order and gives each a takeover time.
 * active, handover and due rebuild that schedule on every call. due adds the stream state and the
 * pin, and pending lists the platforms still worth a connection attempt.
 */
#include "agent/plan/schedule.hpp"

#include <algorithm>
#include <cmath>

namespace lumar::plan {

namespace {

std::string group_of(const json& part) {
    auto g = part.value("group", json());
    return g.is_string() ? g.get<std::string>() : std::string();
}

double made_of(const json& part) {
    auto m = part.value("made", json());
    return m.is_number() ? m.get<double>() : 0.0;
}

// Returns parts.size() when the id is absent, so a missing part ranks after every present one.
std::size_t index_of(const std::vector<json>& parts, const std::string& id) {
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (id_of(parts[i]) == id) return i;
    return parts.size();
}

}  // namespace

// With SLOT at 900 s, starts 600 s apart in different groups count as one slot. In the same group,
// n 1 and n 2 are two parts of one service, not twins. Starts exactly 900 s apart never share a
// slot.
bool same_slot(const json& a, const json& b) {
    if (std::abs(when_of(a) - when_of(b)) >= SLOT) return false;
    return group_of(a) != group_of(b) || n_of(a) == n_of(b);
}

// On equal made values the first part found is kept, since the comparison is strict.
std::optional<json> twin(const json& plan, double start) {
    std::optional<json> best;
    for (const auto& part : plan["parts"]) {
        if (std::abs(when_of(part) - start) >= SLOT) continue;
        if (!best || made_of(part) > made_of(*best)) best = part;
    }
    return best;
}

std::vector<Slot> schedule(const json& plan) {
    std::vector<Slot> out;
    const auto& parts = plan["parts"];
    for (const auto& part : ordered(plan)) {
        bool replaced = std::any_of(parts.begin(), parts.end(), [&](const json& other) {
            return id_of(other) != id_of(part) && same_slot(part, other) && made_of(other) > made_of(part);
        });
        if (!replaced) out.push_back({part, 0});
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        double start = when_of(out[i].part);
        out[i].takeover = start - LEAD;
        // The takeover is LEAD before the start, or the midpoint with the previous scheduled start
        // when that is later. Example with LEAD 1200: the previous start is 10:00 and this start
        // 10:30, so 10:10 against 10:15 gives 10:15. With the previous start at 09:00, the
        // midpoint 09:45 loses to 10:10.
        if (i > 0) out[i].takeover = std::max(start - LEAD, (when_of(out[i - 1].part) + start) / 2);
    }
    return out;
}

std::optional<json> active(const json& plan, double now) {
    auto slots = schedule(plan);
    if (slots.empty()) return std::nullopt;
    std::optional<json> found;
    // Takes the last slot in start order whose takeover has come. If none has, the first slot is
    // used.
    for (const auto& slot : slots)
        if (slot.takeover <= now) found = slot.part;
    return found ? found : slots.front().part;
}

double handover(const json& plan, const json& part) {
    for (const auto& slot : schedule(plan))
        if (id_of(slot.part) == id_of(part)) return slot.takeover;
    return when_of(part) - LEAD;
}

// With QUIET at 120 s and last_seen 1000, now 1100 is not quiet and now 1120 is.
bool quiet(double now, double last_seen) { return last_seen <= 0 || now - last_seen >= QUIET; }

std::vector<std::string> pending(const json& part) {
    std::vector<std::string> out;
    auto plats = part.value("plats", json::object());
    for (auto& [name, rec] : plats.items()) {
        if (!rec.is_object() || !rec.value("ok", false) || rec.value("on", false)) continue;
        auto tries = rec.value("tries", json());
        // A non-integer tries value is ignored, so that platform stays pending.
        if (tries.is_number_integer() && tries.get<int>() >= TRIES) continue;
        out.push_back(name);
    }
    return out;
}

std::optional<json> due(json& plan, double now, bool live, double last_seen) {
    if (live || !quiet(now, last_seen)) return std::nullopt;
    auto choice = active(plan, now);
    if (!choice) return std::nullopt;
    const json* cur = current(plan);
    std::string pin = plan.value("pin", "");
    // A pin on the current part keeps it while the clock's choice is not later in order. Once the
    // choice moves past it, the pin is cleared in plan and the choice wins.
    if (!pin.empty() && cur && pin == id_of(*cur)) {
        auto order = ordered(plan);
        if (index_of(order, id_of(*choice)) <= index_of(order, id_of(*cur)))
            choice = *cur;
        else
            plan["pin"] = "";
    }
    // A different part means a switch. The same part with pending platforms means finishing its
    // connections. Otherwise nothing is due.
    if (!cur || id_of(*choice) != id_of(*cur)) return choice;
    if (!pending(*cur).empty()) return *cur;
    return std::nullopt;
}

std::optional<json> next_part(const json& plan) {
    auto order = ordered(plan);
    const json* cur = current(plan);
    if (!cur) {
        if (order.empty()) return std::nullopt;
        return order.front();
    }
    std::size_t i = index_of(order, id_of(*cur));
    if (i + 1 >= order.size()) return std::nullopt;
    return order[i + 1];
}

}  // namespace lumar::plan
