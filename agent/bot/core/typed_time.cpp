/*
 * Reads times people type, and converts between local and wall time and the ISO and short forms
 * the dialogs store and show. parse_when first normalises the text, then peels off a leading day
 * word, then a leading date, and at the end needs the rest to be empty or a time of day. The
 * helpers number, separator and time_of_day are shared with the ISO parsers. Local times are
 * local_seconds, tied to the wall clock only through localtime_r and mktime, and so through the
 * process's time zone.
 */
#include "agent/bot/core/typed_time.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <ctime>

#include <spdlog/fmt/fmt.h>

namespace lumar::bot {

namespace {

using namespace std::chrono;

// These are compared with the start of the normalised UTF-8 text byte by byte, so "завтрашний"
// matches and leaves "шний", which then fails as a time.
constexpr std::string_view WORD_TOMORROW = "завтра";
constexpr std::string_view WORD_TODAY = "сегодня";

// Lower case, "в " dropped, every run of white space one space, no space at the ends.
std::string normalised(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    // Lower-casing comes first, so "В " goes too, and the pass below merges the new space with its
    // neighbours: "Завтра в  10:30 " ends as "завтра 10:30".
    s.findAndReplace(icu::UnicodeString::fromUTF8("в "), icu::UnicodeString(" "));
    icu::UnicodeString out;
    bool space = false;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            space = true;
            continue;
        }
        // A space is written only before the next visible character and never at the start, so
        // white space at both ends vanishes.
        if (space && !out.isEmpty()) out.append(UChar(' '));
        space = false;
        out.append(c);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits at `pos` of `min`..`max` digits; the position moves past it.
std::optional<int> number(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
    // Too few or too many digits fail without moving `pos`: "123" asked for 1..2 digits is no
    // number, not "12" followed by "3".
    std::size_t end = pos;
    while (end < s.size() && is_digit(s[end])) ++end;
    std::size_t n = end - pos;
    if (n < min || n > max) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < end; ++i) value = value * 10 + (s[i] - '0');
    pos = end;
    return value;
}

bool separator(std::string_view s, std::size_t pos, std::string_view which) {
    return pos < s.size() && which.find(s[pos]) != std::string_view::npos;
}

// "HH" or "HH:MM" / "HH.MM" as a time of day; nullopt otherwise.
std::optional<minutes> time_of_day(std::string_view s) {
    std::size_t pos = 0;
    auto hour = number(s, pos, 1, 2);
    if (!hour) return std::nullopt;
    int minute = 0;
    if (pos < s.size()) {
        if (!separator(s, pos, ":.")) return std::nullopt;
        ++pos;
        auto m = number(s, pos, 2, 2);
        // Minutes must be exactly two digits and must end the text: "10:5" and "10:30x" fail, "9"
        // is 9:00, and "10.30" is 10:30.
        if (!m || pos != s.size()) return std::nullopt;
        minute = *m;
    }
    if (*hour >= 24 || minute >= 60) return std::nullopt;
    return hours(*hour) + minutes(minute);
}

struct DateAhead {
    local_days day;
    std::string rest;
};

// "dd.mm", "dd/mm", "dd.mm.yy", "dd.mm.yyyy", each optionally followed by a space and more.
// A year is two or four digits: "1.2.202" is no date.
std::optional<DateAhead> leading_date(std::string_view s, local_days today) {
    std::size_t pos = 0;
    auto d = number(s, pos, 1, 2);
    if (!d || !separator(s, pos, "./")) return std::nullopt;
    ++pos;
    auto m = number(s, pos, 1, 2);
    if (!m || *m < 1 || *m > 12) return std::nullopt;
    std::optional<int> y;
    if (separator(s, pos, "./")) {
        ++pos;
        std::size_t start = pos;
        y = number(s, pos, 2, 4);
        // number accepts 2..4 digits, and this length check turns away three.
        if (!y || pos - start == 3) return std::nullopt;
    }
    std::string rest;
    if (pos < s.size()) {
        if (s[pos] != ' ') return std::nullopt;
        rest = std::string(s.substr(pos + 1));
    }
    const year_month_day now_ymd{today};
    // A two-digit year yy is read as 20yy.
    int year = y ? (*y < 100 ? *y + 2000 : *y) : int(now_ymd.year());
    year_month_day date{year_month_day{std::chrono::year(year), month(unsigned(*m)), day(unsigned(*d))}};
    if (!date.ok()) return std::nullopt;
    // Without a year, a day already past this year moves to next year, so "07.11" typed after 7
    // November means the coming one. When that day does not exist next year (29.02), the past date
    // stays.
    if (!y && local_days(date) < today) {
        year_month_day next{date.year() + years(1), date.month(), date.day()};
        if (next.ok()) date = next;
    }
    return DateAhead{local_days(date), std::move(rest)};
}

std::string take_after(std::string_view s, std::string_view word) {
    s.remove_prefix(word.size());
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

}  // namespace

LocalTime local_minute(WallTime now) {
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    // localtime_r follows the process's time zone, and seconds drop out because the time is built
    // from date, hour and minute only.
    localtime_r(&t, &tm);
    local_days day{year_month_day{std::chrono::year(tm.tm_year + 1900), month(unsigned(tm.tm_mon + 1)),
                                  std::chrono::day(unsigned(tm.tm_mday))}};
    return LocalTime(day) + hours(tm.tm_hour) + minutes(tm.tm_min);
}

sys_seconds wall_of(LocalTime local) {
    const local_days day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{local - day};
    std::tm tm{};
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = int(unsigned(ymd.month())) - 1;
    tm.tm_mday = int(unsigned(ymd.day()));
    tm.tm_hour = int(time.hours().count());
    tm.tm_min = int(time.minutes().count());
    tm.tm_sec = int(time.seconds().count());
    // tm_isdst -1 lets mktime decide whether summer time applies to that local moment.
    tm.tm_isdst = -1;
    return sys_seconds(seconds(std::mktime(&tm)));
}

std::optional<LocalTime> parse_when(std::string_view typed, std::string_view day, LocalTime now) {
    std::string text = normalised(typed);
    const local_days today = floor<days>(now);
    local_days base = parse_iso_day(day).value_or(today);
    // A day word overrides the button's day, and a date after it overrides both: "завтра 07.11"
    // gives 7 November.
    if (text.starts_with(WORD_TOMORROW)) {
        base = today + days(1);
        text = take_after(text, WORD_TOMORROW);
    } else if (text.starts_with(WORD_TODAY)) {
        base = today;
        text = take_after(text, WORD_TODAY);
    }
    if (auto date = leading_date(text, today)) {
        base = date->day;
        text = std::move(date->rest);
    }
    // With nothing left, today gives `now` itself, and any other day gives that day at now's time
    // of day: at 14:20, "завтра" gives tomorrow 14:20.
    if (text.empty()) return base != today ? LocalTime(base) + (now - LocalTime(today)) : now;
    if (auto at = time_of_day(text)) return LocalTime(base) + *at;
    // Words after the time ("утра"), a time before the day, a weekday, a date that does
    // not exist: read only in part, and the part read would be a wrong time.
    return std::nullopt;
}

std::string iso_day(local_days day) {
    const year_month_day ymd{day};
    return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

std::optional<local_days> parse_iso_day(std::string_view text) {
    // The separators are checked first, so each fixed-position number below reads exactly its
    // digits, and ymd.ok() turns away a 30th of February.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::size_t pos = 0;
    auto y = number(text, pos, 4, 4);
    pos = 5;
    auto m = number(text, pos, 2, 2);
    pos = 8;
    auto d = number(text, pos, 2, 2);
    if (!y || !m || !d) return std::nullopt;
    year_month_day ymd{std::chrono::year(*y), month(unsigned(*m)), std::chrono::day(unsigned(*d))};
    if (!ymd.ok()) return std::nullopt;
    return local_days(ymd);
}

std::string iso_minute(LocalTime t) { return iso_day(floor<days>(t)) + "T" + hhmm(t); }

std::optional<LocalTime> parse_iso_minute(std::string_view text) {
    // The text must be exactly "YYYY-MM-DDTHH:MM": time_of_day on the last five characters needs
    // two-digit minutes after the colon.
    if (text.size() != 16 || text[10] != 'T' || text[13] != ':') return std::nullopt;
    auto d = parse_iso_day(text.substr(0, 10));
    auto t = time_of_day(text.substr(11));
    if (!d || !t) return std::nullopt;
    return LocalTime(*d) + *t;
}

std::string short_when(LocalTime t, local_days today) {
    const year_month_day ymd{floor<days>(t)};
    // Only the year decides: a date in another year, past or coming, gets its four-digit year.
    if (ymd.year() != year_month_day{today}.year())
        return fmt::format("{:02}.{:02}.{} {}", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()), hhmm(t));
    return fmt::format("{:02}.{:02} {}", unsigned(ymd.day()), unsigned(ymd.month()), hhmm(t));
}

std::string hhmm(LocalTime t) {
    const hh_mm_ss<seconds> time{t - floor<days>(t)};
    return fmt::format("{:02}:{:02}", time.hours().count(), time.minutes().count());
}

}  // namespace lumar::bot
