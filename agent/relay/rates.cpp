/*
 * Turns cumulative byte counters into bit rates per key, kept by a RateMeter as short histories of
 * samples.
 */
#include "agent/relay/rates.hpp"

#include "agent/relay/constants.hpp"

namespace lumar::relay {

// Reads a counter under its current name, falling back to the older name; a missing, non-numeric
// or negative value gives none.
std::optional<double> byte_counter(const nlohmann::json& obj, std::string_view name, std::string_view older) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    if (it == obj.end()) it = obj.find(older);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (value < 0) return std::nullopt;
    return value;
}

std::optional<double> RateMeter::rate(const std::string& key, MonoTime now, std::optional<double> count,
                                      const std::string& identity) {
    if (!count) {
        history_.erase(key);
        return std::nullopt;
    }
    auto& queue = history_[key];
    // A new identity or a counter that went down starts the history over, so a restarted source is
    // not measured against its old totals.
    if (!queue.empty() && (queue.back().identity != identity || *count < queue.back().count)) queue.clear();
    queue.push_back({now, *count, identity});
    auto span = std::chrono::duration<double>(RATE_SPAN);
    while (queue.size() > 2 && now - queue[1].at >= span) queue.pop_front();
    double seconds = std::chrono::duration<double>(now - queue.front().at).count();
    if (seconds < 1.0) return std::nullopt;
    // Megabits per second: 7,500,000 bytes over 6 s gives 7.5e6 × 8 / 1e6 / 6 = 10; less than one
    // second of history gives none.
    return (*count - queue.front().count) * 8 / 1'000'000 / seconds;
}

void RateMeter::keep_only(const std::set<std::string>& keep) {
    std::erase_if(history_, [&](const auto& entry) { return !keep.count(entry.first); });
}

}  // namespace lumar::relay
