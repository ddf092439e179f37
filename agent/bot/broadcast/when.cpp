/*
 * Builds the inline keyboards for choosing a broadcast's start and reads back their callback data.
 * days_kb lays out a now button and the days from today, and times_kb lays out the fixed hours of
 * one day plus a way back. Every button's data begin with "when:". parse_press turns that data
 * into a WhenPress through the core's ISO day and minute parsers, so whatever iso_day and
 * iso_minute write on a button, the press reads back.
 */
#include "agent/bot/broadcast/when.hpp"

#include <array>

#include <spdlog/fmt/fmt.h>

#include "agent/bot/broadcast/wizard_texts.hpp"

namespace lumar::bot {

namespace {

using namespace std::chrono;

// These are the fixed start hours on the time keyboard: twelve of them, filling three rows of
// four.
constexpr std::array<const char*, 12> WHEN_TIMES = {"08:00", "09:00", "10:00", "11:00", "12:00", "13:00",
                                                    "14:00", "15:00", "16:00", "17:00", "18:00", "19:00"};
// Indexed by ISO weekday minus one, so Monday (encoding 1) maps to the first entry.
constexpr std::array<const char*, 7> WEEKDAYS = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
constexpr std::size_t ROW = 4;

}  // namespace

std::string day_label(local_days day, local_days today) {
    if (day == today) return LABEL_TODAY;
    if (day == today + days(1)) return LABEL_TOMORROW;
    // For any other day, the weekday comes first, then the zero-padded day and month: day 5 of
    // month 3 gives "05.03".
    const year_month_day ymd{day};
    return fmt::format("{} {:02}.{:02}", WEEKDAYS[weekday(day).iso_encoding() - 1], unsigned(ymd.day()),
                       unsigned(ymd.month()));
}

telegram::InlineKeyboard days_kb(local_days today) {
    std::vector<telegram::InlineButton> buttons{telegram::InlineButton::callback(BTN_NOW, "when:now")};
    // WHEN_DAYS is 8 and the now button takes one place, so the loop adds seven days starting with
    // today. That gives eight buttons in two rows of four.
    for (int i = 0; i < WHEN_DAYS - 1; ++i) {
        local_days d = today + days(i);
        buttons.push_back(telegram::InlineButton::callback(day_label(d, today), "when:d:" + iso_day(d)));
    }
    telegram::InlineKeyboard kb;
    for (std::size_t i = 0; i < buttons.size(); i += ROW)
        kb.rows.emplace_back(buttons.begin() + i, buttons.begin() + std::min(buttons.size(), i + ROW));
    return kb;
}

telegram::InlineKeyboard times_kb(local_days day) {
    telegram::InlineKeyboard kb;
    for (std::size_t i = 0; i < WHEN_TIMES.size(); ++i) {
        if (i % ROW == 0) kb.rows.emplace_back();
        kb.rows.back().push_back(
            telegram::InlineButton::callback(WHEN_TIMES[i], "when:at:" + iso_day(day) + "T" + WHEN_TIMES[i]));
    }
    kb.rows.push_back({telegram::InlineButton::callback(BTN_OTHER_DAY, "when:days")});
    return kb;
}

std::optional<WhenPress> parse_press(std::string_view data) {
    if (!data.starts_with("when:")) return std::nullopt;
    // Drops "when:", which is five characters.
    data.remove_prefix(5);
    if (data == "now") return WhenPress{.kind = WhenPress::Kind::now};
    if (data.starts_with("d:")) {
        auto d = parse_iso_day(data.substr(2));
        if (!d) return std::nullopt;
        return WhenPress{.kind = WhenPress::Kind::day, .day = *d};
    }
    if (data.starts_with("at:")) {
        auto at = parse_iso_minute(data.substr(3));
        if (!at) return std::nullopt;
        // The day is derived from the time itself, so an at press carries both fields.
        return WhenPress{.kind = WhenPress::Kind::at, .at = *at, .day = floor<days>(*at)};
    }
    // Any other suffix after "when:", including "days", counts as the press that goes back to the
    // days.
    return WhenPress{.kind = WhenPress::Kind::days};
}

}  // namespace lumar::bot
