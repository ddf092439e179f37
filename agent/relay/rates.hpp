// Rate measurement from the receiver's byte counters: one sample queue per key (the
// stream in, each target out). Not thread-safe: only the watch pass uses a meter.
// Owns nothing but its samples.
#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent/base/clock.hpp"

namespace lumar::relay {

// A byte counter from an API answer: `name`, or `older` when `name` is absent; only a
// non-negative number counts (a boolean does not).
std::optional<double> byte_counter(const nlohmann::json& obj, std::string_view name, std::string_view older);

class RateMeter {
public:
    // Megabits per second of `key` over the last RATE_SPAN, or nullopt while there is no
    // count or less than a second of samples. A new identity or a counter that went down
    // starts the measurement over.
    std::optional<double> rate(const std::string& key, MonoTime now, std::optional<double> count,
                               const std::string& identity);
    // Forgets every key but those in `keep`.
    void keep_only(const std::set<std::string>& keep);
    void forget(const std::string& key) { history_.erase(key); }
    void clear() { history_.clear(); }

private:
    struct Sample {
        MonoTime at;
        double count;
        std::string identity;
    };
    std::map<std::string, std::deque<Sample>> history_;
};

}  // namespace lumar::relay
