// The rules that say which part owns the relay: the schedule of takeover times, the
// active part by the clock, and the part due for a switch while no stream flows. Pure
// functions over the plan map; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/plan/parts.hpp"

namespace lumar::plan {

// Two records of one part: starts closer than SLOT, and different services or one
// service's same number.
bool same_slot(const json& a, const json& b);
// Among parts starting less than SLOT from `start`, the one made last.
std::optional<json> twin(const json& plan, double start);

struct Slot {
    json part;
    double takeover = 0;
};
// Parts without a later-made same-slot partner, in order, with their takeover times.
std::vector<Slot> schedule(const json& plan);
// The last scheduled part whose takeover has come, else the nearest future one.
std::optional<json> active(const json& plan, double now);
// The part's takeover time; its start minus LEAD when it is not scheduled.
double handover(const json& plan, const json& part);
// No stream ever seen (0), or the last one at least QUIET ago.
bool quiet(double now, double last_seen);
// Created, unconnected platforms with fewer than TRIES attempts.
std::vector<std::string> pending(const json& part);
// The part to switch the relay to, or to finish connecting; may clear a pin the clock
// has moved past.
std::optional<json> due(json& plan, double now, bool live, double last_seen);
// The part after the current one in order (the first without a current part).
std::optional<json> next_part(const json& plan);

}  // namespace lumar::plan
