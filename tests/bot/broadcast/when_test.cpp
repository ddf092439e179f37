// The typed broadcast time against a fixed clock, in a zone without daylight saving and
// in one with it, and the day and time buttons' data.
#include "agent/bot/broadcast/when.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace lumar::bot {
namespace {

using namespace std::chrono;

// Sets the process's zone for the life of the scope.
class Zone {
public:
    // Keeps the earlier TZ value, if any, then sets the new zone and calls tzset so the process's
    // local-time conversions use it at once.
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // A TZ that was unset or empty before ends up unset; otherwise its earlier value is put back.
    ~Zone() {
        if (old_.empty()) {
            unsetenv("TZ");
        } else {
            setenv("TZ", old_.c_str(), 1);
        }
        // Without this tzset the restored TZ would not reach later conversions, and the next test
        // would still run in this scope's zone.
        tzset();
    }

private:
    std::string old_;
};

// Saturday 10 January 2026, 07:30:45 UTC: the same local day in both zones.
const WallTime FIXED = sys_days(year(2026) / January / 10) + hours(7) + minutes(30) + seconds(45);

// Every time here is compared through its ISO minute string, so a mismatch prints readably.
std::string iso(LocalTime t) { return iso_minute(t); }

// Each case runs in both zones. FIXED is 10:30 in Moscow and 08:30 in Berlin, the same day, so the
// expected dates hold in both and only the {hm} part differs.
TEST(ParseWhen, EveryExampleInBothZones) {
    struct Case {
        const char* text;
        const char* day;       // the day a button chose, or empty
        std::string expected;  // "now", "refused", or a date with "{hm}" for the current time of day
    };
    // A date without a time keeps the current time of day. "05.01" lands in 2027 because 5 January
    // has passed by 10 January 2026. "5.13" is read as 05:13, since there is no month 13. A typed
    // "завтра" or "сегодня" wins over the day button, and a button day that is no date is ignored.
    const std::vector<Case> cases = {
        {"завтра в 9", "", "2026-01-11T09:00"},
        {"в 10.30", "", "2026-01-10T10:30"},
        {"10.30", "", "2026-01-10T10:30"},
        {"12:15", "2026-01-13", "2026-01-13T12:15"},
        {"завтра", "2026-01-13", "2026-01-11T{hm}"},
        {"", "2026-01-13", "2026-01-13T{hm}"},
        {"05.01", "", "2027-01-05T{hm}"},
        {"05.01.27", "", "2027-01-05T{hm}"},
        {"10.11", "", "2026-11-10T{hm}"},
        {"11", "", "2026-01-10T11:00"},
        {"7.11", "", "2026-11-07T{hm}"},
        {"07.11 10:00", "", "2026-11-07T10:00"},
        {"завтра 11:00", "", "2026-01-11T11:00"},
        {"  ЗАВТРА \u00a0 В  9:05 ", "", "2026-01-11T09:05"},
        {"сегодня 18", "2026-01-13", "2026-01-10T18:00"},
        {"07:00", "", "2026-01-10T07:00"},
        {"1/2/2027 9", "", "2027-02-01T09:00"},
        {"5.13", "", "2026-01-10T05:13"},
        {"", "", "now"},
        {"12:15", "не дата", "2026-01-10T12:15"},
        // Read only in part: a guess would put the broadcast at a wrong time.
        {"31.02 10:00", "", "refused"},
        {"05.01.202", "", "refused"},
        {"24:00", "", "refused"},
        {"9:5", "", "refused"},
        {"после обеда", "", "refused"},
        {"10:00 завтра", "", "refused"},
        {"в воскресенье в 10", "", "refused"},
        {"послезавтра", "", "refused"},
        {"завтра в 9 утра", "", "refused"},
        {"завтрак", "", "refused"},
        {"11 утра", "2026-01-13", "refused"},
    };
    for (const char* tz : {"Europe/Moscow", "Europe/Berlin"}) {
        Zone zone(tz);
        const LocalTime now = local_minute(FIXED);
        for (const auto& c : cases) {
            auto read = parse_when(c.text, c.day, now);
            if (c.expected == "refused") {
                // gtest builds this message only when the expectation fails, that is when read
                // holds a value, so *read is reached only then.
                EXPECT_FALSE(read) << tz << ": «" << c.text << "» read as " << iso(*read);
                continue;
            }
            // "now" means the minute of now itself, e.g. 2026-01-10T10:30 in Moscow.
            std::string expected = c.expected == "now" ? iso(now) : c.expected;
            // E.g. "2026-01-11T{hm}" becomes "2026-01-11T10:30" in Moscow and "2026-01-11T08:30"
            // in Berlin.
            if (auto at = expected.find("{hm}"); at != std::string::npos) expected.replace(at, 4, hhmm(now));
            // ASSERT ends the test here, so *read below is only reached with a value.
            ASSERT_TRUE(read) << tz << ": «" << c.text << "»";
            EXPECT_EQ(iso(*read), expected) << tz << ": «" << c.text << "» day " << c.day;
        }
    }
}

// The confirmation shows the year only when it is not this one.
TEST(ParseWhen, TheYearIsShownWhenItIsNotThisOne) {
    // Today is 30 December 2026. One day on is still 2026, so no year is shown; three days on is 2
    // January 2027, so the year appears.
    const local_days today{year(2026) / December / 30};
    EXPECT_EQ(short_when(LocalTime(today + days(1)) + hours(10), today), "31.12 10:00");
    EXPECT_EQ(short_when(LocalTime(today + days(3)) + hours(9) + minutes(5), today), "02.01.2027 09:05");
}

// Moscow is UTC+3 all year, so 10:00 local is 07:00 UTC in both January and July. Berlin is UTC+1
// in winter and UTC+2 in summer, so July's 10:00 is 08:00 UTC.
TEST(ParseWhen, LocalTimeFollowsTheZoneAndItsSummerTime) {
    struct Case {
        const char* tz;
        const char* now;      // local now of FIXED
        const char* local;    // a local time
        const char* utc;      // its wall time, UTC
    };
    const std::vector<Case> cases = {
        {"Europe/Moscow", "2026-01-10T10:30", "2026-07-07T10:00", "2026-07-07T07:00"},
        {"Europe/Moscow", "2026-01-10T10:30", "2026-01-11T09:00", "2026-01-11T06:00"},
        {"Europe/Berlin", "2026-01-10T08:30", "2026-07-07T10:00", "2026-07-07T08:00"},
        {"Europe/Berlin", "2026-01-10T08:30", "2026-01-11T09:00", "2026-01-11T08:00"},
        // The night the clocks go forward: 02:30 does not exist and is read past the gap.
        {"Europe/Berlin", "2026-01-10T08:30", "2026-03-29T02:30", "2026-03-29T01:30"},
    };
    for (const auto& c : cases) {
        Zone zone(c.tz);
        EXPECT_EQ(iso(local_minute(FIXED)), c.now) << c.tz;
        auto local = parse_iso_minute(c.local);
        ASSERT_TRUE(local) << c.local;
        auto utc = wall_of(*local);
        // The UTC point is wrapped as a LocalTime only so iso can print it unchanged.
        EXPECT_EQ(iso(LocalTime(utc.time_since_epoch())), c.utc) << c.tz << " " << c.local;
    }
}

TEST(WhenButtons, DaysTimesAndTheirData) {
    const local_days today = local_days(year(2026) / January / 10);
    // Now, today and tomorrow, then the five days after, labelled by weekday and dd.mm. 10 January
    // 2026 is a Saturday, so the fourth button is Monday 12.01.
    auto days = days_kb(today);
    ASSERT_EQ(days.rows.size(), 2u);
    std::vector<std::string> labels, data;
    for (const auto& row : days.rows)
        for (const auto& b : row) {
            labels.push_back(b.text);
            data.push_back(b.callback_data);
        }
    EXPECT_EQ(labels, (std::vector<std::string>{"Сейчас", "Сегодня", "Завтра", "Пн 12.01", "Вт 13.01", "Ср 14.01",
                                                "Чт 15.01", "Пт 16.01"}));
    EXPECT_EQ(data[0], "when:now");
    EXPECT_EQ(data[3], "when:d:2026-01-12");

    auto times = times_kb(local_days(year(2026) / January / 12));
    // Three rows of times, with 19:00 fourth in the third row, then a last row whose first button
    // returns to the days.
    ASSERT_EQ(times.rows.size(), 4u);
    EXPECT_EQ(times.rows[0][0].text, "08:00");
    EXPECT_EQ(times.rows[2][3].callback_data, "when:at:2026-01-12T19:00");
    EXPECT_EQ(times.rows[3][0].callback_data, "when:days");

    struct Press {
        const char* data;
        std::optional<WhenPress::Kind> kind;
    };
    // Well-formed data gives its kind. An impossible date (30 February), hour 25, or an "at"
    // without a time gives no press.
    for (const Press& p : std::vector<Press>{{"when:now", WhenPress::Kind::now},
                                             {"when:at:2026-01-12T19:00", WhenPress::Kind::at},
                                             {"when:d:2026-01-12", WhenPress::Kind::day},
                                             {"when:days", WhenPress::Kind::days},
                                             {"when:d:2026-02-30", std::nullopt},
                                             {"when:at:2026-01-12T25:00", std::nullopt},
                                             {"when:at:2026-01-12", std::nullopt}}) {
        auto press = parse_press(p.data);
        // Presence must match; the kind is compared only when both sides have one.
        EXPECT_EQ(press.has_value(), p.kind.has_value()) << p.data;
        if (press && p.kind) {
            EXPECT_EQ(press->kind, *p.kind) << p.data;
        }
    }
    EXPECT_EQ(iso(parse_press("when:at:2026-01-12T19:00")->at), "2026-01-12T19:00");
}

}  // namespace
}  // namespace lumar::bot
