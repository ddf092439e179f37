// Speeds in words, the same for every place that shows the relay's figures, so two places
// never tell two truths about the same numbers. Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumar::local::speed {

// Megabits per second below which the input from OBS is suspiciously low.
inline constexpr double LOW = 0.5;

// "—" unless a non-negative number (a boolean is not one); from 10 on without decimals,
// from 1 on with one, below that with two, a comma as the separator: 12 · 4,5 · 0,06.
std::string mbps(const nlohmann::json& value);
// A platform's title, or the name itself for an output of the church's own.
std::string title(std::string_view name);
// The input rate is a number below LOW.
bool low_in(const nlohmann::json& rate);

}  // namespace lumar::local::speed
