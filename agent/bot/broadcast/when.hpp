// When a broadcast starts: the day and time buttons, their labels and their data; the
// typed time and local dates come from the core's parser. Pure functions apart from the
// process's time zone (TZ); any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/base/clock.hpp"
#include "agent/bot/core/typed_time.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

inline constexpr int WHEN_DAYS = 8;

// "Сегодня", "Завтра", else "{weekday} {dd.mm}".
std::string day_label(local_days day, local_days today);
// "Сейчас" and the seven days from today, four to a row.
telegram::InlineKeyboard days_kb(local_days today);
// The times of the day, four to a row, then the way back to the days.
telegram::InlineKeyboard times_kb(local_days day);

// A pressed "when:" button.
struct WhenPress {
    enum class Kind { now, at, day, days } kind = Kind::days;
    LocalTime at{};       // for `at`
    local_days day{};     // for `at` and `day`
};
// Nullopt for data that do not parse (an "at" or "d" whose date or time is no such thing).
std::optional<WhenPress> parse_press(std::string_view data);

}  // namespace lumar::bot
