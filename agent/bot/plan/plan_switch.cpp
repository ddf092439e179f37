/*
 * Moves the relay from one plan part to another and runs the clock that triggers it. plan_switch
 * decides whether the target becomes the new current part or is the current one being caught up.
 * When switching live it pauses the pushers, then connects the target and releases the previous
 * part on a worker. It writes the result back through plan_change, hands the new targets to the
 * relay, records the last stream and tells the owner. plan_tick comes from plan_loop's timer or
 * from hook_now, and it takes the plan lock that plan_switch needs its caller to hold. Relay calls
 * go through workers.
 */
#include "agent/bot/plan/plan_switch.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <future>
#include <set>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/base/on_loop.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/plan/plan.hpp"
#include "agent/bot/plan/plan_state.hpp"
#include "agent/bot/plan/plan_texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/plan/ops.hpp"
#include "agent/plan/schedule.hpp"
#include "agent/relay/targets.hpp"

namespace lumar::bot {

namespace {

using plan::json;
using Names = std::vector<std::string>;

// Input of connect_part; first is true when the target is not the current part.
struct SwitchWork {
    platforms::PlatformMap clients;
    json target;
    std::optional<json> release_part;
    bool first = false;
};

// The target and released part as activate and release left their platform records, the activation
// result, and per-platform release errors.
struct SwitchDone {
    json target;
    std::optional<json> release_part;
    plan::Activation act;
    plan::Errors release_errors;
};

// On a worker while the phone lock is held open: connect the target, then release the
// previous part where the target now has the stream.
SwitchDone connect_part(Env* env, SwitchWork work) {
    // Held for the whole worker job, covering connect and release.
    app::LockHold hold(env->ctx);
    SwitchDone out{.target = std::move(work.target), .release_part = std::move(work.release_part)};
    out.act = plan::activate(work.clients, out.target);
    if (out.release_part) {
        // Release only where the target has taken over: the platforms activate connected now,
        // plus, on a first switch, those already "on" for the target. Target YouTube on from
        // before and VK just connected releases both; a catch-up releases only VK.
        Names names = out.act.done;
        if (work.first) {
            for (const auto& name : plan::plat_names(out.target)) {
                bool on = out.target["plats"][name].value("on", false);
                if (on && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            }
        }
        out.release_errors = plan::release(work.clients, *out.release_part, names, true);
    }
    // Saved after both steps, since either may renew tokens.
    persist_logins(*env);
    return out;
}

// Pushable platform targets of the relay, used for the live pause and the last-stream record.
Names relay_platforms(std::shared_ptr<relay::Relay> relay) {
    Names out;
    for (const auto& t : relay->list_targets())
        if (t.kind == relay::PLATFORM && relay::pushable(t)) out.push_back(t.name);
    return out;
}

void relay_pause(std::shared_ptr<relay::Relay> relay, Names names, double seconds) {
    if (!names.empty()) relay->pause(names, seconds);
}

void relay_targets(std::shared_ptr<relay::Relay> relay, std::map<std::string, std::pair<std::string, std::string>> map) {
    relay::PlatformTargets targets(map.begin(), map.end());
    relay->set_platform_targets(targets);
}

bool relay_is_live(std::shared_ptr<relay::Relay> relay) { return relay->is_live(); }

// Platform records of target and released part are always merged. State moves only on a first
// switch and while find still finds the target. The old current becomes past and is kept as
// "prev", which later catch-ups release. "pin" holds the target only for a hand switch, and
// "started" is stamped only when live.
std::function<void(json&)> apply_switch(SwitchDone done, bool first, bool by_hand, bool live, double now) {
    return [done = std::move(done), first, by_hand, live, now](json& stored) {
        std::vector<json> parts{done.target};
        if (done.release_part) parts.push_back(*done.release_part);
        merge_plats(parts)(stored);
        std::string id = plan::id_of(done.target);
        json* target = plan::find(stored, id);
        if (!first || !target) return;
        // Works on the freshly stored plan, not plan_switch's earlier load, so changes made while
        // the worker ran survive.
        if (json* prev = const_cast<json*>(plan::current(stored)); prev && plan::id_of(*prev) != id) {
            (*prev)["state"] = "past";
            stored["prev"] = plan::id_of(*prev);
        }
        (*target)["state"] = "current";
        stored["current"] = id;
        stored["pin"] = by_hand ? id : "";
        if (live) (*target)["started"] = now;
    };
}

// Targets are the target's "on" platforms the relay can push to, sorted. "made" is set only the
// first time, while other fields are replaced on every first switch.
void write_last_stream(app::Agent* agent, json target, Names relay_has, double now) {
    Names targets;
    for (const auto& name : plan::plat_names(target)) {
        bool on = target["plats"][name].value("on", false);
        if (on && std::find(relay_has.begin(), relay_has.end(), name) != relay_has.end()) targets.push_back(name);
    }
    std::sort(targets.begin(), targets.end());
    json change_to = {{"title", target.value("title", "")},
                      {"when", plan::when_of(target)},
                      {"cover", target.value("cover", "")},
                      {"targets", targets},
                      {"links", plan::links(target, true)}};
    agent->vault().update_meta("last_stream", [&change_to, now](const json& current) {
        json record = current.is_object() ? current : json::object();
        if (!record.contains("made")) record["made"] = now;
        record.update(change_to);
        return record;
    });
}

// A first switch announces the part, live or with its time, plus its links. A catch-up names only
// the platforms connected now, and stays silent when none. An error gives the give-up line only
// when tries reach plan::TRIES in this pass; otherwise a retry line only on a first or hand
// switch, which keeps the timer's repeated catch-ups quiet.
std::string switch_words(const SwitchDone& done, bool first, bool live, bool by_hand, const std::set<std::string>& gave_before) {
    const json& target = done.target;
    std::string title = target.value("title", "");
    Names lines;
    if (first) {
        lines.push_back(live ? fmt::format(fmt::runtime(PLAN_SWITCHED_LIVE), fmt::arg("title", title))
                             : fmt::format(fmt::runtime(PLAN_SWITCHED), fmt::arg("title", title),
                                           fmt::arg("when", plan::when_text(plan::when_of(target)))));
        std::string links = plan::links_text(plan::links(target, true));
        if (!links.empty()) lines.push_back(links);
    } else if (!done.act.done.empty()) {
        std::string titles;
        for (const auto& name : done.act.done) titles += (titles.empty() ? "" : ", ") + plat_title(name);
        lines.push_back(fmt::format(fmt::runtime(PLAN_CONNECTED), fmt::arg("title", title), fmt::arg("plats", titles)));
    }
    for (const auto& [name, why] : done.act.errors) {
        auto tries = target["plats"][name].value("tries", json());
        bool reached = tries.is_number_integer() && tries.get<int>() >= plan::TRIES && !gave_before.count(name);
        if (reached) {
            lines.push_back(fmt::format(fmt::runtime(PLAN_GAVE_UP), fmt::arg("title", title),
                                        fmt::arg("plat", plat_title(name)), fmt::arg("why", why)));
        } else if (first || by_hand) {
            lines.push_back(fmt::format(fmt::runtime(PLAN_NOT_CONNECTED), fmt::arg("plat", plat_title(name)),
                                        fmt::arg("why", why)) +
                            PLAN_RETRY);
        }
    }
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}


// Shared with the change so plan_tick can read, after plan_change resumes, what prune removed and
// which part is due.
struct TickOutcome {
    std::vector<json> removed;
    std::optional<json> due;
};

// Prune and due run in one read-modify-write, so due sees the plan after the prune.
std::function<void(json&)> tick_change(std::shared_ptr<TickOutcome> out, double now, double seen) {
    return [out, now, seen](json& stored) {
        out->removed = plan::prune(stored, now);
        out->due = plan::due(stored, now, false, seen);
    };
}

// Runs on the relay's thread. It returns at once without an agent, while locked, when nothing is
// due or when the check throws, so an ordinary stream start isn't delayed.
void hook_now(Env* env) {
    if (!env->ctx.agent || locked(*env)) return;
    try {
        json stored = plan_load(*env);
        double now = plan_now(*env);
        // Pruned only in this copy, checking due the way the tick's change does.
        plan::prune(stored, now);
        if (!plan::due(stored, now, false, plan_last_seen(*env))) return;
    } catch (const std::exception&) {
        return;
    }
    // A starting tick skips asking whether the stream is live, since no pusher runs yet.
    std::function<awaitable<void>()> tick = std::bind(plan_tick, std::ref(*env), true);
    auto finished = start_on_loop(env->ctx.loop, std::move(tick));
    auto limit = plan_state(*env).hook_wait;
    // Blocks the relay thread for at most hook_wait; past that the hook returns and the stream
    // starts anyway.
    if (finished.wait_for(limit) != std::future_status::ready) {
        log::warning(log::ROOT, "план: часть до подъёма раздачи не переключилась ({}), переключится по ходу",
                     fmt::format("ждал {} мс", limit.count()));
        return;
    }
    try {
        finished.get();
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "план: часть до подъёма раздачи не переключилась ({}), переключится по ходу",
                     error_kind(e));
    }
}

}  // namespace

// A target missing from the plan ends silently. The part to release is the previous current on a
// first switch and the stored "prev" on a catch-up, never the target itself.
awaitable<void> plan_switch(Env& env, std::string target_id, std::optional<std::int64_t> chat, bool live,
                            bool by_hand) {
    json stored = plan_load(env);
    const json* found = plan::find(stored, target_id);
    if (!found) co_return;
    SwitchWork work{.clients = plan_clients(env), .target = *found};
    const json* prev = plan::current(stored);
    work.first = !prev || plan::id_of(*prev) != target_id;
    std::string release_id = work.first ? (prev ? plan::id_of(*prev) : "") : stored.value("prev", "");
    if (const json* rel = plan::find(stored, release_id); rel && release_id != target_id) work.release_part = *rel;
    bool first = work.first;
    auto relay = env.ctx.relay;

    // A live first switch pauses every pushable platform for PLAN_BOUNCE seconds before
    // connecting, so platforms see one broadcast end before the next starts.
    if (first && live && relay) {
        auto list = std::bind(relay_platforms, relay);
        auto names = co_await on_worker(env.ctx.workers, std::move(list));
        auto pause = std::bind(relay_pause, relay, std::move(names), PLAN_BOUNCE);
        co_await on_worker(env.ctx.workers, std::move(pause));
    }
    // Platforms whose tries ran out before this pass, so switch_words reports a give-up only once.
    std::set<std::string> gave_before;
    for (const auto& name : plan::plat_names(work.target)) {
        auto tries = work.target["plats"][name].value("tries", json());
        if (tries.is_number_integer() && tries.get<int>() >= plan::TRIES) gave_before.insert(name);
    }

    auto connect = std::bind(connect_part, &env, std::move(work));
    SwitchDone done = co_await on_worker(env.ctx.workers, std::move(connect));
    // Clock read after connecting, so "started" marks when the part took over.
    auto apply = apply_switch(done, first, by_hand, live, plan_now(env));
    co_await plan_change(env, std::move(apply));

    if (relay) {
        // A live catch-up bounces only the newly connected platforms; the rest keep pushing.
        if (!first && live && !done.act.done.empty()) {
            auto pause = std::bind(relay_pause, relay, done.act.done, PLAN_BOUNCE);
            co_await on_worker(env.ctx.workers, std::move(pause));
        }
        // An empty target map leaves the relay's targets as they were.
        if (!done.act.targets.empty()) {
            auto hand = std::bind(relay_targets, relay, done.act.targets);
            co_await on_worker(env.ctx.workers, std::move(hand));
        }
    }
    if (!done.release_errors.empty())
        log::warning(log::ROOT, "план: прежнюю часть отпустил не везде: {}", plan::joined(done.release_errors));
    if (first && env.ctx.agent) {
        Names relay_has;
        if (relay) {
            auto list = std::bind(relay_platforms, relay);
            relay_has = co_await on_worker(env.ctx.workers, std::move(list));
        }
        auto write = std::bind(write_last_stream, env.ctx.agent.get(), done.target, std::move(relay_has), plan_now(env));
        co_await on_worker(env.ctx.workers, std::move(write));
    }

    std::string words = switch_words(done, first, live, by_hand, gave_before);
    // Falls back to the owner's chat; with neither, nothing is sent.
    std::optional<std::int64_t> to = chat ? chat : owner_chat(env);
    if (!words.empty() && to) {
        auto options = plain();
        bool sent = co_await say(env, *to, std::move(words), std::move(options));
        if (!sent) log::warning(log::ROOT, "план: не смог сказать о переключении: {}", "сообщение не ушло");
    }
}

awaitable<bool> plan_stream_live(Env& env) {
    if (!env.ctx.relay) co_return false;
    auto ask = std::bind(relay_is_live, env.ctx.relay);
    bool live = co_await on_worker(env.ctx.workers, std::move(ask));
    co_return live;
}

// While a stream is live nothing switches by the clock: the seen time is marked and only the
// current part's pending platforms are caught up, live. Otherwise prune and due run in one stored
// change, pruned covers are deleted and a due part is switched to, not live. Both paths take the
// plan lock first.
awaitable<void> plan_tick(Env& env, bool starting) {
    if (!env.ctx.agent || locked(env)) co_return;
    bool live = false;
    if (!starting) live = co_await plan_stream_live(env);
    if (live) {
        plan_seen_mark(env);
        auto guard = co_await plan_state(env).lock.lock();
        json stored = plan_load(env);
        const json* cur = plan::current(stored);
        // Nothing pending means the tick ends without touching the relay.
        if (!cur || plan::pending(*cur).empty()) co_return;
        std::string id = plan::id_of(*cur);
        std::optional<std::int64_t> no_chat;
        co_await plan_switch(env, std::move(id), no_chat, true, false);
        co_return;
    }
    auto guard = co_await plan_state(env).lock.lock();
    auto outcome = std::make_shared<TickOutcome>();
    auto change = tick_change(outcome, plan_now(env), plan_last_seen(env));
    co_await plan_change(env, std::move(change));
    drop_covers(env.ctx.home, outcome->removed);
    if (!outcome->due) co_return;
    std::string id = plan::id_of(*outcome->due);
    std::optional<std::int64_t> no_chat;
    co_await plan_switch(env, std::move(id), no_chat, false, false);
}

// Sleeps first, so the first tick comes one PLAN_TICK after start. A failing tick is logged and
// the loop goes on.
awaitable<void> plan_loop(Env& env) {
    for (;;) {
        co_await sleep_for(PLAN_TICK);
        std::string failure;
        try {
            co_await plan_tick(env, false);
        } catch (const std::exception& e) {
            failure = error_kind(e) + ": " + e.what();
        }
        if (!failure.empty()) log::warning(log::ROOT, "план: таймер споткнулся: {}", failure);
    }
}

std::function<void()> plan_before_live(Env& env) {
    // Captures env by reference, so env must outlive the relay's use of the hook.
    return [&env] { hook_now(&env); };
}

}  // namespace lumar::bot
