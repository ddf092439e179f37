/*
 * Records each broadcast the wizard creates as a part of the stored service plan, and decides
 * beforehand whether it is created in advance. plan_hold makes its decision by adding a trial part
 * to a loaded copy, and it never saves that copy. Under the plan_state lock, plan_record applies
 * record_change through plan_change. When the part switched or joined a group, tidy_after_record
 * runs on a worker and its platform changes are merged back in a second plan_change. plan_report
 * and plan_kb then read the saved plan. plan_seen_mark and plan_went_live keep the stream times
 * that the timer reads.
 */
#include "agent/bot/plan/plan.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/bot/plan/plan_state.hpp"
#include "agent/bot/plan/plan_texts.hpp"
#include "agent/plan/ops.hpp"
#include "agent/plan/schedule.hpp"

namespace lumar::bot {

namespace {

using plan::json;

// Gives the highest n among the group's parts, plus one, so a group with parts 1 and 3 yields 4
// and an unknown group yields 1.
int next_number(const json& stored, const std::string& group) {
    int n = 0;
    for (const auto& part : plan::group_parts(stored, group)) n = std::max(n, plan::n_of(part));
    return n + 1;
}

// Runs on a worker through on_worker; gives false without a relay.
bool stream_present(std::shared_ptr<relay::Relay> relay) { return relay && relay->is_live(); }

// What recording the part did, for the steps after the stored change.
struct Recorded {
    std::vector<json> removed;
    std::optional<json> previous;
    bool fresh = false;
    bool switched = false;
    json part;
    bool grouped = false;
};

// Builds the mutation that plan_change applies to the stored plan. Parts that have gone stale are
// pruned first. A part with no group joins a twin at the same time with the same n. at_once makes
// the part current and marks the part it replaces as past.
std::function<void(json&)> record_change(std::shared_ptr<Recorded> out, json part, std::string group, bool at_once,
                                         double now) {
    return [out, part = std::move(part), group, at_once, now](json& stored) mutable {
        out->removed = plan::prune(stored, now);
        // Fresh means no group was asked for and no part is held, so the whole plan is reset
        // around the new part.
        out->fresh = group.empty() && !plan::has_held(stored);
        if (const json* cur = plan::current(stored)) out->previous = *cur;
        if (!group.empty()) {
            part["group"] = group;
            part["n"] = next_number(stored, group);
        } else if (!out->fresh) {
            // A twin lends its group, or its own id when it has none. Example: a twin with id X
            // and no group gives the part group X and the twin's n.
            if (auto twin = plan::twin(stored, plan::when_of(part))) {
                std::string g = twin->value("group", "");
                part["group"] = g.empty() ? plan::id_of(*twin) : g;
                part["n"] = plan::n_of(*twin);
            }
        }
        if (out->fresh) {
            // Parts wiped by the reset are counted as removed, so their covers are dropped later.
            for (auto& old : stored["parts"]) out->removed.push_back(old);
            stored = plan::empty();
        }
        std::string id = plan::id_of(part);
        plan::add(stored, part);
        // Switched only when made at once, a part was current before, and that part is a different
        // one.
        out->switched = at_once && out->previous && plan::id_of(*out->previous) != id;
        if (at_once) {
            stored["current"] = id;
            stored["pin"] = "";
            // After a fresh reset the previous part no longer exists in stored, so there is
            // nothing to mark as past.
            if (out->switched && !out->fresh) {
                if (json* prev = plan::find(stored, plan::id_of(*out->previous))) (*prev)["state"] = "past";
                stored["prev"] = plan::id_of(*out->previous);
            }
        }
        out->part = part;
        // More than one part in the group means automatic stop must be synced across the group.
        out->grouped = plan::group_parts(stored, part.value("group", "")).size() > 1;
    };
}

// Errors keyed by platform name, and the parts whose plats changed, to be merged back by
// merge_plats.
struct Tidy {
    std::vector<json> changed;
    plan::Errors errors;
};

// On a worker while the phone lock is held open: release the previous part where the new
// one has the stream, then keep YouTube's automatic stop on the group's last part.
Tidy tidy_after_record(Env* env, platforms::PlatformMap clients, Recorded rec, json stored) {
    // Held until return, so the release, the auto-stop sync and persist_logins all run under it.
    app::LockHold hold(env->ctx);
    Tidy out;
    if (rec.switched && rec.previous) {
        std::vector<std::string> names;
        // Only the platforms the new part has switched on are released from the previous part.
        for (const auto& name : plan::plat_names(rec.part))
            if (rec.part["plats"][name].value("on", false)) names.push_back(name);
        json previous = *rec.previous;
        out.errors = plan::release(clients, previous, names, !rec.fresh);
        out.changed.push_back(previous);
        // Copies the released plats into the local stored copy, so that auto_stop_sync reads the
        // updated previous part.
        if (json* stored_prev = plan::find(stored, plan::id_of(previous))) (*stored_prev)["plats"] = previous["plats"];
    }
    auto sync = plan::auto_stop_sync(clients, stored, rec.part.value("group", ""));
    out.errors.insert(sync.begin(), sync.end());
    for (const auto& part : plan::group_parts(stored, rec.part.value("group", ""))) out.changed.push_back(part);
    persist_logins(*env);
    return out;
}

// Posted to the workers, so a vault failure is only logged: there is no caller to catch it.
void write_seen(app::Agent* agent, double when) {
    try {
        agent->vault().set_meta(plan::SEEN_META, when);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "план: время потока не записал: {}", error_kind(e));
    }
}

std::function<void(json&)> mark_started(double now) {
    return [now](json& stored) {
        // plan::current gives a const pointer into stored, which this mutation may change.
        json* cur = const_cast<json*>(plan::current(stored));
        auto started = cur ? cur->value("started", json()) : json();
        // Keeps the first start: a positive number already stored is never overwritten.
        if (cur && !(started.is_number() && started.get<double>() > 0)) (*cur)["started"] = now;
    };
}


}  // namespace

// Decides on a loaded copy that is never saved. With no group asked for and no held part, the
// broadcast is made at once. Otherwise a trial part is added, and it is in advance unless
// plan::active picks it now. Even then it stays in advance while a stream is live or was seen
// recently.
awaitable<PlanHold> plan_hold(Env& env, const json& data) {
    PlanHold hold;
    std::string failure;
    try {
        // A plan_group that is not a string counts as no group.
        hold.group = data.value("plan_group", json()).is_string() ? data["plan_group"].get<std::string>() : "";
        json stored = plan_load(env);
        double now = plan_now(env);
        plan::prune(stored, now);
        if (hold.group.empty() && !plan::has_held(stored)) co_return hold;
        std::string id = plan::new_id();
        // A wizard time that is missing or unreadable means now.
        double start = when_of_data(data).value_or(now);
        json part = {{"id", id}, {"group", hold.group.empty() ? id : hold.group}, {"n", 1}, {"when", start},
                     {"made", now}, {"state", "held"}, {"plats", json::object()}};
        if (!hold.group.empty()) {
            part["n"] = next_number(stored, hold.group);
        } else if (auto twin = plan::twin(stored, start)) {
            std::string g = twin->value("group", "");
            part["group"] = g.empty() ? plan::id_of(*twin) : g;
            part["n"] = plan::n_of(*twin);
        }
        plan::add(stored, part);
        auto active = plan::active(stored, now);
        // Another part wins the active slot at this moment, so the new one waits as a later part.
        if (!active || plan::id_of(*active) != id) {
            hold.in_advance = true;
            co_return hold;
        }
        bool live = false;
        if (env.ctx.relay) {
            auto ask = std::bind(stream_present, env.ctx.relay);
            live = co_await on_worker(env.ctx.workers, std::move(ask));
        }
        hold.in_advance = live || !plan::quiet(now, plan_last_seen(env));
    } catch (const std::exception& e) {
        failure = error_kind(e);
    }
    // On any exception while deciding, the part is created at once.
    if (!failure.empty()) {
        log::warning(log::ROOT, "план: не решил, заранее ли эфир ({}), завожу сразу", failure);
        hold.in_advance = false;
    }
    co_return hold;
}

// Gives null when no platform succeeded and VK is not by hand, when there is no agent, or when any
// step throws; the failure is then logged.
awaitable<json> plan_record(Env& env, const json& data, const broadcast::StreamResult& result, PlanHold hold,
                            std::string description, std::string cover) {
    bool vk_hand = data.value("vk_hand", json()).is_boolean() && data["vk_hand"].get<bool>();
    bool vk_dress = data.value("vk_dress", json()).is_boolean() && data["vk_dress"].get<bool>();
    if (result.ok_count() == 0 && !vk_hand) co_return json();
    if (!env.ctx.agent) co_return json();
    std::string failure;
    json recorded;
    try {
        // The lock stays held through both changes and the tidy work, so other plan edits wait for
        // the whole record.
        auto guard = co_await plan_state(env).lock.lock();
        double now = plan_now(env);
        // The title falls back to the result's title, and the start falls back to now.
        plan::PartInput input{.group = hold.group,
                              .title = data.value("title", json()).is_string() ? data["title"].get<std::string>() : result.title,
                              .preacher = data.value("preacher", json()).is_string() ? data["preacher"].get<std::string>() : "",
                              .desc = description,
                              .when = when_of_data(data).value_or(now),
                              .made = now,
                              .in_advance = hold.in_advance,
                              .vk_hand = vk_hand,
                              .vk_dress = vk_dress};
        json part = plan::new_part(input, result);
        auto copy = std::bind(copy_cover, env.ctx.home, plan::id_of(part), cover);
        // The cover is copied on a worker under the part's id; the part stores what the copy
        // returns.
        part["cover"] = co_await on_worker(env.ctx.workers, std::move(copy));
        auto outcome = std::make_shared<Recorded>();
        // Made at once exactly when not in advance.
        auto change = record_change(outcome, part, hold.group, !hold.in_advance, now);
        co_await plan_change(env, std::move(change));
        recorded = outcome->part;
        if (outcome->switched || outcome->grouped) {
            // The plan is loaded again after the first change, so the tidy work starts from the
            // saved state.
            auto tidy = std::bind(tidy_after_record, &env, plan_clients(env), *outcome, plan_load(env));
            Tidy done = co_await on_worker(env.ctx.workers, std::move(tidy));
            if (!done.errors.empty())
                log::warning(log::ROOT, "план: прежнюю часть или автоостановку не поправил: {}", plan::joined(done.errors));
            auto merge = merge_plats(std::move(done.changed));
            co_await plan_change(env, std::move(merge));
        }
        // Covers are dropped only after the changes are saved, for parts that were pruned or wiped
        // by a reset.
        drop_covers(env.ctx.home, outcome->removed);
    } catch (const std::exception& e) {
        failure = error_kind(e) + ": " + e.what();
    }
    if (!failure.empty()) {
        log::warning(log::ROOT, "план: эфир в план не записал: {}", failure);
        co_return json();
    }
    co_return recorded;
}

// The base text is the new-event line when the result has no parts, else the result's own message.
// With a part, its number is added, and so is its handover time if that is still ahead, or the
// "after" wording once it has passed. A line naming the current part follows when that is another
// part.
std::string plan_report(Env& env, const broadcast::StreamResult& result, const json& part, bool in_advance,
                        std::string immediate) {
    if (!in_advance) return immediate;
    std::string text = result.parts.empty() ? fmt::format(fmt::runtime(PLAN_NEW_EVENT), fmt::arg("title", result.title))
                                            : result.message();
    if (!part.is_object()) return text;
    json stored = plan_load(env);
    double now = plan_now(env);
    double at = plan::handover(stored, part);
    std::string when = at > now ? fmt::format(fmt::runtime(PLAN_WHEN_AT), fmt::arg("hm", plan::hm_text(at)),
                                              fmt::arg("day", plan::day_text(at)))
                                : PLAN_WHEN_AFTER;
    text += "\n\n" + fmt::format(fmt::runtime(PLAN_PART_OF), fmt::arg("n", plan::n_of(part)), fmt::arg("when", when));
    const json* cur = plan::current(stored);
    if (cur && plan::id_of(*cur) != plan::id_of(part))
        text += "\n" + fmt::format(fmt::runtime(PLAN_NOW_CURRENT), fmt::arg("title", cur->value("title", "")),
                                   fmt::arg("when", plan::when_text(plan::when_of(*cur))));
    return text;
}

// The label is the special "second" text when the next number is 2, else the numbered form. The
// button's data "plan:add:<id>" is read by cb_plan.
std::optional<telegram::InlineKeyboard> plan_kb(Env& env, const json& part) {
    if (!part.is_object() || plan::id_of(part).empty()) return std::nullopt;
    json stored = plan_load(env);
    int n = next_number(stored, part.value("group", ""));
    std::string add = n == 2 ? std::string(PLAN_BTN_SECOND) : fmt::format(fmt::runtime(PLAN_BTN_PART), fmt::arg("n", n));
    telegram::InlineKeyboard kb;
    kb.rows.push_back({telegram::InlineButton::callback(add, "plan:add:" + plan::id_of(part)),
                       telegram::InlineButton::callback(PLAN_BTN_SHOW, "plan:show")});
    return kb;
}

// The time is stored in memory first, so the timer sees it even without an agent; the vault write
// runs later on a worker.
void plan_seen_mark(Env& env) {
    double now = plan_now(env);
    plan_state(env).seen.store(now);
    if (!env.ctx.agent) return;
    asio::post(env.ctx.workers, std::bind(write_seen, env.ctx.agent.get(), now));
}

// Takes the plan lock so the started mark cannot interleave with a record.
awaitable<void> plan_went_live(Env& env) {
    auto guard = co_await plan_state(env).lock.lock();
    auto change = mark_started(plan_now(env));
    co_await plan_change(env, std::move(change));
}

json plan_current(Env& env) {
    json stored = plan_load(env);
    const json* cur = plan::current(stored);
    // Null when no part is current.
    return cur ? plan::view(stored, *cur) : json();
}

}  // namespace lumar::bot
