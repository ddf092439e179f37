/*
 * Turns relay figures into display words; each function depends only on its argument.
 */
#include "agent/local/speed_words.hpp"

#include <spdlog/fmt/fmt.h>

namespace lumar::local::speed {

std::string mbps(const nlohmann::json& value) {
    if (!value.is_number()) return "—";
    double v = value.get<double>();
    // Written as a negated test so NaN, which fails every comparison, is rejected along with
    // negatives.
    if (!(v >= 0)) return "—";
    // 12.3 gives "12", 4.5 gives "4.5" and 0.06 gives "0.06" before the comma swap.
    std::string out = v >= 10 ? fmt::format("{:.0f}", v) : v >= 1 ? fmt::format("{:.1f}", v) : fmt::format("{:.2f}", v);
    for (char& c : out) {
        if (c == '.') c = ',';
    }
    return out;
}

std::string title(std::string_view name) {
    if (name == "youtube") return "YouTube";
    if (name == "rutube") return "RUTUBE";
    if (name == "vk") return "VK";
    return std::string(name);
}

bool low_in(const nlohmann::json& rate) { return rate.is_number() && rate.get<double>() < LOW; }

}  // namespace lumar::local::speed
