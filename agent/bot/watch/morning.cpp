/*
 * Sends the owner one list of problems once on Friday and Saturday mornings. morning_loop wakes
 * every MORNING_TICK, and morning_check asks morning_due whether today's window is open and not
 * yet done. It then stores the date, refreshes the platforms under watch.lock and builds items
 * with morning_items. The list goes to the owner chat, with a tray notice holding the first item
 * as fallback. On Saturdays service_day_items adds checks on the day's recorded broadcast.
 */
#include "agent/bot/watch/morning.hpp"

#include <algorithm>

#include "agent/base/log.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/health/status.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/watch/watch_relay.hpp"
#include "agent/bot/watch/watch_texts.hpp"
#include "agent/telegram/route.hpp"

namespace lumar::bot {

namespace {

constexpr int FRIDAY = 5;    // std::tm counts from Sunday
constexpr int SATURDAY = 6;  // the day a broadcast of the day is expected
constexpr double GIB = 1073741824.0;

std::optional<int> start_hour(int weekday) {
    if (weekday == FRIDAY) return 9;
    if (weekday == SATURDAY) return 8;
    return std::nullopt;
}

// tm_year counts from 1900 and tm_mon from zero; the zero-padded result is what morning_due
// compares with the stored date.
std::string iso_date(const std::tm& t) {
    return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// A missing or non-number value is never today; the fraction of a second is dropped before the
// local day is compared by year and day of year.
bool same_day(Env& env, const nlohmann::json& seconds, const std::tm& today) {
    if (!seconds.is_number()) return false;
    auto at = WallTime(std::chrono::seconds(static_cast<long long>(seconds.get<double>())));
    auto t = env.clock->local(at);
    return t.tm_year == today.tm_year && t.tm_yday == today.tm_yday;
}

// With no last_stream record, or with neither its "when" nor its "made" falling today, the only
// item is NO_BROADCAST_ITEM. Without a relay, while locked, or without a targets array, nothing is
// added. Otherwise the recorded targets missing from platform_targets are sorted and named in one
// item. For example, targets ["vk","youtube"] with only youtube present gives one item with vk's
// title.
std::vector<std::string> service_day_items(Watch& watch, const std::tm& local) {
    Env& env = watch.env;
    auto record = meta(env, "last_stream");
    if (!record.is_object() ||
        (!same_day(env, record.value("when", json()), local) && !same_day(env, record.value("made", json()), local))) {
        return {NO_BROADCAST_ITEM};
    }
    if (!env.ctx.relay || locked(env) || !record.contains("targets") || !record["targets"].is_array()) return {};
    auto have = platform_targets(env);
    std::vector<std::string> missing;
    for (const auto& t : record["targets"]) {
        std::string name = as_text(t);
        if (!name.empty() && std::find(have.begin(), have.end(), name) == have.end()) missing.push_back(name);
    }
    if (missing.empty()) return {};
    std::sort(missing.begin(), missing.end());
    std::string titles;
    for (const auto& name : missing) titles += (titles.empty() ? "" : ", ") + target_title(name);
    return {fmt::format(fmt::runtime(KEYS_UNKNOWN_ITEM), titles)};
}

bool relay_alive(relay::Relay* relay) { return relay->watch_alive(); }
bool receiver_down(relay::Relay* relay) { return relay->receiver_down(); }

}  // namespace

// The check is due from the start hour until MORNING_WINDOW later, end excluded. Saturday 09:30:00
// gives 1*3600+1800 = 5400 seconds, which is due unless done equals today's date. Friday 08:59 is
// negative and 13:00 is exactly 14400, so neither is due.
std::optional<std::string> morning_due(const std::tm& local, const nlohmann::json& done) {
    auto hour = start_hour(local.tm_wday);
    if (!hour) return std::nullopt;
    long since = (local.tm_hour - *hour) * 3600L + local.tm_min * 60L + local.tm_sec;
    if (since < 0 || since >= MORNING_WINDOW.count()) return std::nullopt;
    std::string today = iso_date(local);
    if (done.is_string() && done.get<std::string>() == today) return std::nullopt;
    return today;
}

// Items come in a fixed order: lock, all platforms off, each dead, expiring or unknown platform,
// low disk, Telegram route trouble, relay state, then the Saturday broadcast items. Only the first
// relay case that applies is added.
std::vector<std::string> morning_items(Watch& watch, const HealthMap& health, const std::tm& local) {
    Env& env = watch.env;
    std::vector<std::string> items;
    if (locked(env)) items.emplace_back(LOCK_MORNING);
    // all_of is true for an empty map, so an empty health map also yields ALL_OFF_ITEM.
    if (std::all_of(health.begin(), health.end(), [](const auto& p) { return p.second == Health::off; })) {
        items.emplace_back(ALL_OFF_ITEM);
    }
    for (const auto& [name, state] : health) {
        if (state == Health::dead || state == Health::expiring) {
            items.push_back(change_line(name, std::nullopt, state));
        } else if (state == Health::unknown) {
            items.push_back(fmt::format(fmt::runtime(UNKNOWN_ITEM), platform_title(name)));
        }
    }
    if (!env.ctx.cloud) {
        auto free = watch.free_space(env.ctx.home);
        // Space is checked only off cloud. For example, 2147483648 bytes free is below DISK_MIN
        // and is shown as "2.0".
        if (free && *free < DISK_MIN) items.push_back(fmt::format(fmt::runtime(DISK_ITEM), fmt::format("{:.1f}", *free / GIB)));
    }
    if (env.ctx.route && (env.ctx.route->alive() == false || env.ctx.route->token_bad())) items.emplace_back(env.ctx.cloud ? TG_NET_HINT_CLOUD : TG_NET_HINT);
    if (!env.ctx.relay) {
        items.push_back(std::string("📡 ") + relay_off(env.ctx.cloud));
    } else if (watch.relay_stuck_now || !relay_alive(env.ctx.relay.get())) {
        items.push_back(env.ctx.cloud ? RELAY_STUCK_ITEM_CLOUD : fmt::format(fmt::runtime(RELAY_STUCK_ITEM), RELAY_RESTART_HOW));
    } else if (receiver_down(env.ctx.relay.get())) {
        items.emplace_back(RECEIVER_DOWN_ITEM);
    }
    if (local.tm_wday == SATURDAY) {
        for (auto& item : service_day_items(watch, local)) items.push_back(std::move(item));
    }
    return items;
}

awaitable<bool> morning_check(Watch& watch) {
    Env& env = watch.env;
    auto local = env.clock->local_now();
    auto today = morning_due(local, meta(env, MORNING_DONE));
    if (!today) co_return false;
    json day = *today;
    // The date is stored before any check, so a later exception does not repeat the check that
    // day.
    co_await set_meta(env, MORNING_DONE, std::move(day));

    auto guard = co_await watch.lock.lock();
    co_await watch.check_platforms(env);
    auto health = kb_health(env);
    auto items = morning_items(watch, health, local);
    if (items.empty()) {
        log::info(log::ROOT, "утренний осмотр: всё в порядке");
        // The result is true even when nothing is wrong, because the check ran.
        co_return true;
    }
    std::string text = MORNING_HEAD;
    for (const auto& item : items) text += "\n• " + item;
    auto chat = owner_chat(env);
    // No markup of its own: the keyboard middleware adds the fresh colours and records
    // them as shown once the message went out.
    bool sent = false;
    auto opts = plain();
    if (chat) sent = co_await tell_owner(watch, *chat, std::move(text), opts);
    if (!sent && env.ctx.tray) env.ctx.tray->notice(MORNING_TRAY + items.front());
    co_return true;
}

awaitable<void> morning_loop(Watch& watch) {
    for (;;) {
        // Each pass sleeps first and skips while not watching.
        co_await sleep_for(MORNING_TICK);
        if (!watching(watch.env)) continue;
        std::string failure;
        try {
            co_await morning_check(watch);
            // passed is reported after each call that did not throw, including the ones where the
            // check was not due.
            watch.morning_trouble.passed();
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
        if (!failure.empty()) watch.morning_trouble.failed(watch.mono(), failure);
    }
}

}  // namespace lumar::bot
