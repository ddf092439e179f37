/*
 * Watches the relay and tells the owner about its troubles. pusher_pass runs every PUSHER_EVERY.
 * stuck_check decides whether the relay's own watch loop is alive and ends the pass if it is not,
 * and receiver_check restarts a dead receiver. While a stream is live, each target's recent start
 * count and uptime decide which targets refuse the stream and which accept it again, and
 * per-target Alarms keep each trouble told only once. wire_relay hooks on_change and on_unhold
 * into the relay; a stream's arrival spawns stream_arrived, which records the time, may warn that
 * a broadcast is missing, moves the plan on and announces the stream in cloud mode.
 */
#include "agent/bot/watch/watch_relay.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "agent/base/log.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/plan/plan.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/watch/outputs.hpp"
#include "agent/bot/watch/watch_texts.hpp"

namespace lumar::bot {

namespace {

using PusherHealths = std::map<std::string, relay::PusherHealth>;

bool is_platform(std::string_view name) {
    return std::find(PLATFORM_ORDER.begin(), PLATFORM_ORDER.end(), name) != PLATFORM_ORDER.end();
}

// Platforms first in their order, then manual outputs by name.
bool before(const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) {
        auto it = std::find(PLATFORM_ORDER.begin(), PLATFORM_ORDER.end(), n);
        return static_cast<int>(it - PLATFORM_ORDER.begin());
    };
    int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
}

std::string joined(const std::vector<std::string>& items, std::string_view glue) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += glue;
        out += item;
    }
    return out;
}

// Each name is replaced by its title, and the titles are joined with commas in the given order.
std::string titles(std::vector<std::string> names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(target_title(n));
    return joined(out, ", ");
}

// Plain functions, so that std::bind can hand them to on_worker; each one blocks on the relay.
bool live_now(relay::Relay* relay) { return relay->is_live(); }
bool alive_now(relay::Relay* relay) { return relay->watch_alive(); }
PusherHealths health_now(relay::Relay* relay) { return relay->pusher_health(); }

// Uses the vault's vk entry: its mode when set, otherwise key when a stream key is stored. No
// agent, a missing or non-object entry, or any exception gives an empty string.
std::string vk_way(Env& env) {
    if (!env.ctx.agent) return "";
    try {
        auto vk = env.ctx.agent->vault().get("vk");
        if (!vk || !vk->is_object()) return "";
        std::string way = as_text(vk->value("mode", json()));
        if (!way.empty()) return way;
        if (!as_text(vk->value("stream_key", json())).empty()) return "key";
    } catch (const std::exception&) {
    }
    return "";
}

// VK's hint depends on how VK was connected: dress or key mode gets the key hint, worded for
// shared mode when needed, and any other mode gets the gone hint. Names other than the three
// platforms get the manual-output hint.
std::string hint_for(Env& env, const std::string& name) {
    if (name == "vk") {
        std::string way = vk_way(env);
        if (way == "dress" || way == "key") return env.ctx.shared_mode() ? VK_KEY_HINT_SHARED : VK_KEY_HINT;
        return VK_GONE_HINT;
    }
    if (name == "youtube") return YT_GONE_HINT;
    if (name == "rutube") return RT_GONE_HINT;
    return OWN_TARGET_HINT;
}

// The relay's own watch: false while the relay counts as stopped, when nothing else of
// the pass may run. What it tells the owner goes to `said`.
awaitable<bool> stuck_check(Watch& watch, std::vector<std::string>& said) {
    Env& env = watch.env;
    bool alive = true;
    try {
        auto ask = std::bind(alive_now, env.ctx.relay.get());
        alive = co_await on_worker(env.ctx.workers, std::move(ask));
    } catch (const std::exception&) {
        // A relay that cannot be asked counts as alive: the watch never invents trouble.
    }
    auto now = watch.mono();
    auto chat = owner_chat(env);
    if (alive) {
        watch.dead_since.reset();
        // exchange clears the stuck flag and refreshes the tray only on the switch from stuck back
        // to working.
        if (watch.relay_stuck_now.exchange(false)) refresh_tray(env);
        // The back message is sent only while the stuck alarm is on. If the send fails, the alarm
        // stays on and the next pass tries again.
        if (watch.relay_alarm.on && chat) {
            std::string back = RELAY_BACK_TEXT;
            auto opts = plain();
            bool sent = co_await tell_owner(watch, *chat, back, opts);
            if (sent) {
                watch.relay_alarm.heal();
                said.push_back(std::move(back));
            }
        }
        co_return true;
    }
    // dead_since marks the first pass that found the loop dead; it is reset only when the loop is
    // seen alive again.
    if (!watch.dead_since) watch.dead_since = now;
    auto silent = now - *watch.dead_since;
    // Until RELAY_STUCK_AFTER has passed, a dead loop still counts as working, so a short stall
    // tells nobody.
    if (silent < RELAY_STUCK_AFTER) co_return true;
    std::string text =
        env.ctx.cloud ? RELAY_STUCK_TEXT_CLOUD : fmt::format(fmt::runtime(RELAY_STUCK_TEXT), RELAY_RESTART_HOW);
    // The log entry, tray refresh and tray notice happen once for each stuck spell; the owner's
    // message follows the alarm's rule instead.
    if (!watch.relay_stuck_now.exchange(true)) {
        log::error(log::ROOT, "нитка раздачи молчит {:.0f} с — раздача остановилась",
                   std::chrono::duration<double>(silent).count());
        refresh_tray(env);
        if (env.ctx.tray) env.ctx.tray->notice(text);
    }
    // The alarm stays on until the relay comes back, so due is false for the rest of the spell and
    // the owner hears once per spell. A new spell within WATCHDOG_REPEAT of the last telling is
    // not told.
    if (chat && watch.relay_alarm.due(now)) {
        auto opts = plain();
        bool sent = co_await tell_owner(watch, *chat, text, opts);
        if (sent) {
            watch.relay_alarm.tell(now);
            said.push_back(text);
        }
    }
    // On the service's server nobody can restart the program by hand, and the service
    // brings a fresh agent with a fresh relay up by itself.
    if (env.ctx.cloud) {
        log::error(log::ROOT, "раздача стоит: выхожу, служба перезапустит");
        // In tests, exit_agent may be unset; the pass then only returns false.
        if (watch.exit_agent) watch.exit_agent(1);
    }
    // false makes pusher_pass stop before the receiver and target checks.
    co_return false;
}

bool receiver_down_now(relay::Relay* relay) { return relay->receiver_down(); }
bool restart_receiver_now(relay::Relay* relay) { return relay->restart_receiver(); }

// The receiver on the computer (what OBS sends to and the pushers read from) has died:
// the owner hears it once, and it is started again.
awaitable<void> receiver_check(Watch& watch, std::vector<std::string>& said) {
    Env& env = watch.env;
    auto* relay = env.ctx.relay.get();
    bool down = false;
    try {
        auto ask = std::bind(receiver_down_now, relay);
        down = co_await on_worker(env.ctx.workers, std::move(ask));
    } catch (const std::exception&) {
        // A relay that cannot be asked: the watch never invents trouble.
    }
    // A receiver that is up heals its alarm, so its next death is told again, subject to the
    // repeat time.
    if (!down) {
        watch.receiver_alarm.heal();
        co_return;
    }
    auto now = watch.mono();
    auto chat = owner_chat(env);
    if (chat && watch.receiver_alarm.due(now)) {
        std::string text = RECEIVER_DOWN_TEXT;
        auto opts = plain();
        bool sent = co_await tell_owner(watch, *chat, text, opts);
        if (sent) {
            watch.receiver_alarm.tell(now);
            said.push_back(std::move(text));
        }
    }
    // A restart is tried on every pass that finds the receiver down, whether or not the owner was
    // told. A true result from the relay is logged, and false is silent.
    std::string failure;
    try {
        auto restart = std::bind(restart_receiver_now, relay);
        if (co_await on_worker(env.ctx.workers, std::move(restart))) log::info(log::ROOT, "приёмник потока поднят заново");
    } catch (const std::exception& e) {
        failure = error_kind(e);
    }
    if (!failure.empty()) log::warning(log::ROOT, "приёмник потока не поднялся: {}", failure);
}

void heal_all(Watch& watch) {
    // Called when no stream is live: every target alarm turns off, so a new stream's refusals can
    // be told again once WATCHDOG_REPEAT allows.
    for (auto& [name, alarm] : watch.target_alarms) alarm.heal();
}

// One message lists every healed target. Their alarms are healed only after it went out, so an
// unsent message is tried again on the next pass.
awaitable<void> tell_healed(Watch& watch, std::vector<std::string> healed, std::vector<std::string>& said) {
    auto chat = owner_chat(watch.env);
    if (healed.empty() || !chat) co_return;
    std::vector<std::string> lines;
    for (const auto& name : healed) lines.push_back(fmt::format(fmt::runtime(ACCEPTS_AGAIN), target_title(name)));
    std::string text = joined(lines, "\n");
    auto opts = plain();
    bool sent = co_await tell_owner(watch, *chat, text, opts);
    if (!sent) co_return;
    for (const auto& name : healed) watch.target_alarms[name].heal();
    said.push_back(std::move(text));
}

// Today's when it was made or starts within the last twelve hours, starts later, or
// starts on today's date.
bool todays(Env& env, const json& record, WallTime now) {
    auto seconds = [](const json& v) -> std::optional<double> {
        if (v.is_number()) return v.get<double>();
        return std::nullopt;
    };
    // Times are compared as seconds since the epoch against NO_STREAM_AGE. A start 7200 s in the
    // future gives wall - when = -7200, which is below the age, so the record counts as today's.
    double wall = std::chrono::duration<double>(now.time_since_epoch()).count();
    double age = static_cast<double>(NO_STREAM_AGE.count());
    if (auto made = seconds(record.value("made", json())); made && wall - *made < age) return true;
    auto when = seconds(record.value("when", json()));
    if (!when) return false;
    if (wall - *when < age) return true;
    auto at = WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(*when)));
    auto a = env.clock->local(at);
    auto b = env.clock->local(now);
    // Otherwise the record is today's only when its local year and day of the year match now's.
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

std::string day_month(Env& env, const json& record) {
    // when is preferred over made. A value that is not finite, or whose size is above 1e11, is
    // skipped before the time conversion; if neither key is usable, the result is EARLIER.
    for (const char* key : {"when", "made"}) {
        auto v = record.value(key, json());
        if (!v.is_number()) continue;
        double s = v.get<double>();
        if (!std::isfinite(s) || std::abs(s) > 1e11) continue;
        auto tm = env.clock->local(WallTime(std::chrono::seconds(static_cast<long long>(s))));
        return fmt::format("{:02}.{:02}", tm.tm_mday, tm.tm_mon + 1);
    }
    return EARLIER;
}

awaitable<void> no_stream_warning(Watch& watch) {
    Env& env = watch.env;
    std::string reason = no_stream_reason(env, env.clock->wall());
    // An empty reason means nothing to warn about.
    if (reason.empty()) co_return;
    auto now = watch.mono();
    // The warning goes at most once per NO_STREAM_REPEAT, counted only from a successful send;
    // forget_no_stream clears the stamp.
    if (watch.no_stream_said && now - *watch.no_stream_said < NO_STREAM_REPEAT) co_return;
    auto chat = owner_chat(env);
    if (!chat) co_return;
    bool sent = false;
    if (reason == LOCK_STREAM) {
        // The owner can act on it at once: the lock's own button under the warning.
        // Without it (the server could not open the lock's page) the words alone go.
        sent = co_await lock_offer(env, *chat, reason, false);
    }
    if (!sent) {
        auto opts = plain();
        sent = co_await tell_owner(watch, *chat, std::move(reason), opts);
    }
    if (sent) watch.no_stream_said = now;
}

awaitable<void> stream_came(Watch& watch) {
    Env& env = watch.env;
    // Only in cloud mode with at least one bound platform.
    if (!env.ctx.cloud || !env.ctx.agent) co_return;
    auto bound = env.ctx.agent->bound();
    if (bound.empty()) co_return;
    auto now = watch.mono();
    if (watch.stream_said && now - *watch.stream_said < STREAM_SAY_EVERY) co_return;
    auto chat = owner_chat(env);
    if (!chat) co_return;
    std::vector<std::string> names;
    // Names follow PLATFORM_ORDER; a bound name that is not in that order is left out.
    for (const char* p : PLATFORM_ORDER) {
        if (std::find(bound.begin(), bound.end(), p) != bound.end()) names.push_back(platform_title(p));
    }
    std::string text = fmt::format(fmt::runtime(STREAM_CAME), joined(names, ", "));
    telegram::SendOptions options = plain();
    // The live page button is added only when live_button gives one.
    if (auto button = live_button(env)) options = plain(telegram::InlineKeyboard{{{*button}}});
    bool sent = co_await tell_owner(watch, *chat, std::move(text), std::move(options));
    // Stamped only when sent, so a failed announcement can be tried on the next arrival even
    // within STREAM_SAY_EVERY.
    if (sent) watch.stream_said = now;
}

awaitable<void> note_seen(Watch& watch) {
    // The wall time is stored as fractional seconds since the epoch.
    double now = std::chrono::duration<double>(watch.env.clock->wall().time_since_epoch()).count();
    co_await set_meta(watch.env, "relay_seen", now);
}

// Rethrows only to read the std::exception's text for the log line naming the job.
void log_job(const char* job, std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& failure) {
        log::warning(log::ROOT, "поток пошёл, а {} споткнулся: {}", job, error_kind(failure));
    }
}

void log_arrival(std::exception_ptr e) {
    if (e) log::failure(log::ROOT, "приход потока не обработан", e);
}

// On every change, the lock hears about the stream, the plan is marked as seen and the tray is
// refreshed. A failure of the lock is logged and the other steps still run.
void on_change(Watch& watch, bool live) {
    Env& env = watch.env;
    if (env.ctx.agent) {
        try {
            env.ctx.agent->lock().note_stream(live);
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "замок о потоке не узнал: {}", error_kind(e));
        }
    }
    plan_seen_mark(env);
    refresh_tray(env);
    if (!live) return;
    // Only a stream's arrival starts the follow-up work, posted to the loop and run detached, with
    // log_arrival catching any failure.
    asio::post(env.ctx.loop, [&watch] { asio::co_spawn(watch.env.ctx.loop, stream_arrived(watch), log_arrival); });
}

// Only freed names that push_on still lists are reported, sorted platforms first; if none remain,
// nothing is said.
void on_unhold(Watch& watch, const std::vector<std::string>& freed) {
    Env& env = watch.env;
    auto pushed = push_on(env);
    std::vector<std::string> names;
    for (const auto& n : freed) {
        if (std::find(pushed.begin(), pushed.end(), n) != pushed.end()) names.push_back(n);
    }
    if (names.empty()) return;
    std::sort(names.begin(), names.end(), before);
    std::string list = titles(names);
    log::info(log::ROOT, "стоп снят новым потоком после перерыва: {}", list);
    // The owner line and the tray notice get the same list; a tray failure is logged and does not
    // undo the owner's message.
    if (env.ctx.owner_line) env.ctx.owner_line->tell(fmt::format(fmt::runtime(UNHOLD_SAY), list));
    try {
        if (env.ctx.tray) env.ctx.tray->notice(fmt::format(fmt::runtime(UNHOLD_TRAY), list));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "окошко о снятом стопе не показалось: {}", error_kind(e));
    }
}

}  // namespace

// Platforms keep their platform title, and any other name goes into the own-target template.
std::string target_title(std::string_view name) {
    if (is_platform(name)) return platform_title(name);
    return fmt::format(fmt::runtime(OWN_TARGET_TITLE), name);
}

// Pushable targets that are not held, in the relay's list order; without a relay, the list is
// empty.
std::vector<std::string> push_on(Env& env) {
    std::vector<std::string> out;
    if (!env.ctx.relay) return out;
    auto held = env.ctx.relay->held();
    for (const auto& t : env.ctx.relay->list_targets()) {
        if (relay::pushable(t) && !held.count(t.name)) out.push_back(t.name);
    }
    return out;
}

// Pushable targets of platform kind, whether held or not.
std::vector<std::string> platform_targets(Env& env) {
    std::vector<std::string> out;
    if (!env.ctx.relay) return out;
    for (const auto& t : env.ctx.relay->list_targets()) {
        if (t.kind == relay::PLATFORM && relay::pushable(t)) out.push_back(t.name);
    }
    return out;
}

// When at least two targets are active and all of them are fresh refusals, one text says that none
// accepts, with the network hint for cloud or home. Otherwise there is one paragraph per fresh
// target with its hint, plus a line saying the others go on when an active target is not fresh.
// For example, with vk and youtube active, fresh vk gives vk's paragraph and the line; fresh vk
// and youtube give the single none-accepts text.
std::string not_accepting(Env& env, const std::vector<std::string>& fresh, const std::vector<std::string>& active) {
    if (active.size() >= 2 && fresh.size() >= active.size() &&
        std::all_of(active.begin(), active.end(), [&fresh](const std::string& n) {
            return std::find(fresh.begin(), fresh.end(), n) != fresh.end();
        })) {
        return fmt::format(fmt::runtime(NONE_ACCEPTS), titles(active), env.ctx.cloud ? NET_HINT_CLOUD : NET_HINT);
    }
    std::vector<std::string> parts;
    for (const auto& name : fresh) {
        parts.push_back(fmt::format(fmt::runtime(ONE_REFUSES), target_title(name), hint_for(env, name)));
    }
    std::string out = joined(parts, "\n\n");
    bool others = std::any_of(active.begin(), active.end(), [&fresh](const std::string& n) {
        return std::find(fresh.begin(), fresh.end(), n) == fresh.end();
    });
    if (others) out += std::string("\n") + OTHERS_GO_ON;
    return out;
}

// Checks in this order. A lock gives LOCK_STREAM. A today's record whose targets are no longer
// pushable platforms names them as lost. With no platform targets, it stays quiet when the record
// was made within NO_STREAM_AGE, or when nothing is bound but an enabled manual output exists;
// otherwise it says there are no platforms or no broadcast. With platform targets, an older record
// gives the last-was text.
std::string no_stream_reason(Env& env, WallTime now) {
    if (!env.ctx.relay || !env.ctx.agent) return "";
    if (locked(env)) return LOCK_STREAM;
    auto have = platform_targets(env);
    auto record = meta(env, "last_stream");
    bool has_record = record.is_object();
    bool today = has_record && todays(env, record, now);
    if (today && record.contains("targets") && record["targets"].is_array()) {
        std::vector<std::string> lost;
        for (const auto& t : record["targets"]) {
            std::string name = as_text(t);
            if (!name.empty() && std::find(have.begin(), have.end(), name) == have.end()) lost.push_back(name);
        }
        // Sorted by name, so the text does not depend on the order in the record.
        std::sort(lost.begin(), lost.end());
        if (!lost.empty()) return fmt::format(fmt::runtime(KEYS_LOST), titles(lost)) + "\n" + GO_LINE;
    }
    if (have.empty()) {
        auto made = has_record ? record.value("made", json()) : json();
        double wall = std::chrono::duration<double>(now.time_since_epoch()).count();
        if (made.is_number() && wall - made.get<double>() < static_cast<double>(NO_STREAM_AGE.count())) return "";
        if (env.ctx.agent->bound().empty()) {
            for (const auto& t : env.ctx.relay->list_targets()) {
                if (t.kind == relay::MANUAL && t.enabled) return "";
            }
            return NO_PLATFORMS;
        }
        return std::string(NO_BROADCAST) + "\n" + GO_LINE;
    }
    if (!has_record || today) return "";
    return fmt::format(fmt::runtime(LAST_WAS), day_month(env, record)) + "\n" + LAST_WAS_GO;
}

// The texts actually told to the owner are returned in the order they were sent.
awaitable<std::vector<std::string>> pusher_pass(Watch& watch) {
    std::vector<std::string> said;
    Env& env = watch.env;
    auto* relay = env.ctx.relay.get();
    if (!relay) co_return said;
    // A relay that counts as stopped ends the pass here.
    bool working = co_await stuck_check(watch, said);
    if (!working) co_return said;
    co_await receiver_check(watch, said);

    bool live = false;
    try {
        auto ask = std::bind(live_now, relay);
        live = co_await on_worker(env.ctx.workers, std::move(ask));
    } catch (const std::exception&) {
        live = false;
    }
    // When not live, or when the question failed, every target alarm heals and nothing more is
    // checked.
    if (!live) {
        heal_all(watch);
        co_return said;
    }
    PusherHealths health;
    try {
        auto ask = std::bind(health_now, relay);
        health = co_await on_worker(env.ctx.workers, std::move(ask));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "здоровье раздачи не прочитал: {}", error_kind(e));
    }
    // The relay keeps a removed or switched-off output's starts for a few minutes; it is
    // no target any more, neither in trouble nor among the others that go on.
    std::set<std::string> targets;
    for (const auto& t : relay->list_targets()) {
        if (relay::pushable(t)) targets.insert(t.name);
    }
    std::erase_if(health, [&targets](const auto& entry) { return !targets.count(entry.first); });
    auto held = relay->held();
    for (auto it = health.begin(); it != health.end();) {
        // A target is held when either its pusher or the relay's held set says so; it then leaves
        // the trouble list and its alarm heals.
        if (it->second.held || held.count(it->first)) {
            watch.target_alarms[it->first].heal();
            it = health.erase(it);
        } else {
            ++it;
        }
    }

    auto now = watch.mono();
    std::vector<std::string> active, fresh, healed;
    for (const auto& [name, h] : health) {
        // A pusher that is neither alive nor started in the counted window is not active.
        if (!h.alive && h.starts_3min == 0) continue;
        active.push_back(name);
        // A target is bad when it has at least BAD_STARTS starts and an uptime (unknown counts as
        // 0) below ACCEPT_AFTER. It is fresh only when its alarm is due, so a target already told
        // about is not told again.
        bool bad = h.starts_3min >= BAD_STARTS && h.uptime.value_or(0.0) < ACCEPT_AFTER;
        if (bad && watch.target_alarms[name].due(now)) fresh.push_back(name);
    }
    // An alarm whose target left the health map heals silently. One that is on with uptime of at
    // least ACCEPT_AFTER goes into the healed list, and heals only once its message is sent.
    for (auto& [name, alarm] : watch.target_alarms) {
        auto it = health.find(name);
        if (it == health.end()) {
            alarm.heal();
        } else if (alarm.on && it->second.uptime.value_or(0.0) >= ACCEPT_AFTER) {
            healed.push_back(name);
        }
    }
    std::sort(active.begin(), active.end(), before);
    std::sort(fresh.begin(), fresh.end(), before);
    std::sort(healed.begin(), healed.end(), before);

    auto chat = owner_chat(env);
    // Alarms are set only when the message went out, so an unsent refusal is tried again on the
    // next pass.
    if (!fresh.empty() && chat) {
        std::string text = not_accepting(env, fresh, active);
        auto opts = plain();
        bool sent = co_await tell_owner(watch, *chat, text, opts);
        if (sent) {
            for (const auto& name : fresh) watch.target_alarms[name].tell(now);
            said.push_back(std::move(text));
        }
    }
    co_await tell_healed(watch, std::move(healed), said);
    co_return said;
}

awaitable<void> pusher_loop(Watch& watch) {
    for (;;) {
        // Sleeping first means the first pass comes one interval after start-up.
        co_await sleep_for(PUSHER_EVERY);
        std::string failure;
        try {
            co_await pusher_pass(watch);
            watch.pusher_trouble.passed();
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
        if (!failure.empty()) watch.pusher_trouble.failed(watch.mono(), failure);
    }
}

// Each step has its own try block, so one failing step does not stop the next; log_job names the
// step that failed.
awaitable<void> stream_arrived(Watch& watch) {
    try {
        co_await note_seen(watch);
    } catch (...) {
        log_job("relay_seen", std::current_exception());
    }
    try {
        co_await no_stream_warning(watch);
    } catch (...) {
        log_job("no_stream", std::current_exception());
    }
    try {
        co_await plan_went_live(watch.env);
    } catch (...) {
        log_job("plan", std::current_exception());
    }
    try {
        co_await stream_came(watch);
    } catch (...) {
        log_job("stream_came", std::current_exception());
    }
}

void wire_relay(Watch& watch) {
    auto& relay = watch.env.ctx.relay;
    // Without a relay no hooks are set. The lambdas capture the watch by reference, and ~Watch
    // clears them.
    if (!relay) return;
    relay->set_on_change([&watch](bool live) { on_change(watch, live); });
    relay->set_on_unhold([&watch](const std::vector<std::string>& names) { on_unhold(watch, names); });
}

}  // namespace lumar::bot
