// A time a person typed, read against the local clock, and the local dates and minutes
// the dialogs store and show. Both the new-broadcast wizard and the plan's part dialog
// read typed times with the one parser here. Pure functions apart from the process's
// time zone (TZ); any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/base/clock.hpp"

namespace lumar::bot {

using LocalTime = std::chrono::local_seconds;
using std::chrono::local_days;

// The local time now with the seconds set to zero.
LocalTime local_minute(WallTime now);
// The wall time of a local date and time (a time the clock skips is read past the gap).
std::chrono::sys_seconds wall_of(LocalTime local);

// The time a person typed: an optional "завтра" or "сегодня", an optional date ("07.11",
// "07.11.27") and an optional time ("9", "10:30", "10.30"), in that order, "в" anywhere.
// `day` is the day a button chose (ISO date) or empty; `now` has zero seconds. Empty
// text is now (on the chosen day); a day without a time keeps the time of day of now.
// Nullopt when any of the text is left unread: a wrong guess at a broadcast's time is
// worse than asking again.
std::optional<LocalTime> parse_when(std::string_view text, std::string_view day, LocalTime now);

// "YYYY-MM-DD" and back; nullopt for anything but an existing date in that form.
std::string iso_day(local_days day);
std::optional<local_days> parse_iso_day(std::string_view text);
// A local date and time as "YYYY-MM-DDTHH:MM" and back.
std::string iso_minute(LocalTime t);
std::optional<LocalTime> parse_iso_minute(std::string_view text);
// "dd.mm HH:MM", with the year ("dd.mm.yyyy HH:MM") when it is not that of `today`.
std::string short_when(LocalTime t, local_days today);
// "HH:MM".
std::string hhmm(LocalTime t);

}  // namespace lumar::bot
