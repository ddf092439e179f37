// When a broadcast starts: the typed time read against the local clock, the day and time
// buttons and their labels, and the conversion between local and wall time (the process's
// time zone, TZ). Pure functions apart from the zone; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/base/clock.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

using LocalTime = std::chrono::local_seconds;
using std::chrono::local_days;

inline constexpr int WHEN_DAYS = 8;

// The local time now with the seconds set to zero.
LocalTime local_minute(WallTime now);
// The wall time of a local date and time (a time the clock skips is read past the gap).
std::chrono::sys_seconds wall_of(LocalTime local);

// The time a person typed: "завтра в 9", "07.11 10:00", "10.30", "11", or anything else
// for now. `day` is the day a button chose (ISO date) or empty; `now` has zero seconds.
LocalTime parse_when(std::string_view text, std::string_view day, LocalTime now);

// "YYYY-MM-DD" and back; nullopt for anything but an existing date in that form.
std::string iso_day(local_days day);
std::optional<local_days> parse_iso_day(std::string_view text);
// A local date and time as "YYYY-MM-DDTHH:MM" and back.
std::string iso_minute(LocalTime t);
std::optional<LocalTime> parse_iso_minute(std::string_view text);
// "Сегодня", "Завтра", else "{weekday} {dd.mm}".
std::string day_label(local_days day, local_days today);
// "dd.mm HH:MM" and "HH:MM".
std::string short_when(LocalTime t);
std::string hhmm(LocalTime t);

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
