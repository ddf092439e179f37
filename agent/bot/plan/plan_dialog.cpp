/*
 * Handles the plan's inline buttons, whose data start with "plan:", and the typed start time for a
 * new part. cb_plan answers "show" and "no" even while locked, refuses every other press then, and
 * sends the rest to the add, next, retry and delete steps. Adding a part runs in two steps.
 * ask_when stores plan_src and plan_title and sets the plan_part_when state. plan_part_when then
 * checks the typed time and hands the filled wizard data to env.creation at the confirmation step.
 * Every edit of the stored plan takes the plan_state lock and goes through plan_change, while
 * platform calls run on workers.
 */
#include "agent/bot/plan/plan_dialog.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>

#include "agent/base/text.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/typed_time.hpp"
#include "agent/bot/plan/plan_screen.hpp"
#include "agent/bot/plan/plan_state.hpp"
#include "agent/bot/plan/plan_switch.hpp"
#include "agent/bot/plan/plan_texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/plan/ops.hpp"
#include "agent/plan/parts.hpp"
#include "agent/plan/schedule.hpp"

namespace lumar::bot {

namespace {

using plan::json;
using telegram::InlineButton;

// Seconds: the suggested start is two hours after the group's last part.
constexpr double SUGGEST_AFTER = 2 * 3600;

struct Press {
    std::string kind;
    std::string id;
};

// "plan:{kind}" or "plan:{kind}:{id}"; an id that is not a part id names nothing.
Press parse_press(const std::string& data) {
    Press out;
    std::string_view rest(data);
    // Drops the first five characters without checking them. Example: "plan:del:ab" gives kind
    // "del" and id "ab" if that id is valid, and "plan:show" gives kind "show" with no id.
    rest.remove_prefix(std::min(rest.size(), std::string_view("plan:").size()));
    auto colon = rest.find(':');
    out.kind = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
        std::string id(rest.substr(colon + 1));
        if (plan::valid_id(id)) out.id = id;
    }
    return out;
}

// The chat of the pressed message, else of the message, else the user id.
std::int64_t chat_of(telegram::Context& ctx) {
    if (ctx.callback && ctx.callback->message) return ctx.callback->message->chat.id;
    if (ctx.message) return ctx.message->chat.id;
    return user_of(ctx);
}

using plan::title_of;

// "13", "13:05" or "13.05": hours up to 23, minutes up to 59.
std::optional<std::pair<int, int>> parse_hm(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&](std::size_t most) {
        std::size_t start = i;
        while (i < text.size() && i - start < most && text[i] >= '0' && text[i] <= '9') ++i;
        return text.substr(start, i - start);
    };
    auto h = digits(2);
    if (h.empty()) return std::nullopt;
    int hour = std::stoi(std::string(h)), minute = 0;
    if (i < text.size()) {
        if (text[i] != ':' && text[i] != '.') return std::nullopt;
        ++i;
        auto m = digits(2);
        if (m.size() != 2) return std::nullopt;
        minute = std::stoi(std::string(m));
    }
    if (i != text.size() || hour > 23 || minute > 59) return std::nullopt;
    return std::make_pair(hour, minute);
}

// Local midnight of day_of plus the given hour and minute. A part at 10:00 with 13:05 typed gives
// 13:05 on that part's local day.
double on_day_of(double day_of, int hour, int minute) {
    using namespace std::chrono;
    auto day = floor<days>(plan::to_local(day_of));
    return plan::from_local(day + hours(hour) + minutes(minute));
}

constexpr std::string_view TOMORROW[] = {"завтра", "Завтра", "ЗАВТРА"};
constexpr std::string_view TODAY[] = {"сегодня", "Сегодня", "СЕГОДНЯ"};

// The length of the word the text begins with, or 0.
std::size_t begins_with(std::string_view text, const std::string_view (&words)[3]) {
    for (auto word : words)
        if (text.substr(0, word.size()) == word) return word.size();
    return 0;
}

// The new part's start, or nullopt when the text is not a time. A bare time is on the
// day of the part it follows; a text that begins with "завтра" or "сегодня" counts from
// now and is read as the wizard reads it ("завтра в 12", "сегодня 18:30").
std::optional<double> parse_part_time(std::string_view raw, double source_start, double now) {
    std::string_view text = text::trim(raw);
    // Text with no digit is not a time, so "завтра" alone is rejected.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (begins_with(text, TOMORROW) || begins_with(text, TODAY)) {
        // Now, cut to the minute, is the reference that parse_when counts the day from.
        const LocalTime minute = std::chrono::floor<std::chrono::minutes>(plan::to_local(now));
        auto at = parse_when(text, "", minute);
        if (!at) return std::nullopt;
        return plan::from_local(*at);
    }
    auto hm = parse_hm(text);
    if (!hm) return std::nullopt;
    // A bare time is placed on the source part's day, which is not always today.
    return on_day_of(source_start, hm->first, hm->second);
}

// A plain-text answer in the chat of the update, its options built outside the caller's
// wait (a temporary inside a co_await expression is not safe with this compiler).
awaitable<void> answer(Env& env, telegram::Context& ctx, std::string text) {
    auto options = plain();
    co_await reply(env, ctx, std::move(text), std::move(options));
}

awaitable<void> answer_with(Env& env, telegram::Context& ctx, std::string text, telegram::InlineKeyboard kb) {
    auto options = plain(std::move(kb));
    co_await reply(env, ctx, std::move(text), std::move(options));
}

// Yes sits on the first row and no on the second; the no button always sends "plan:no", which
// cb_plan answers by keeping things as they are.
telegram::InlineKeyboard two_buttons(std::string yes, std::string yes_data, std::string no) {
    telegram::InlineKeyboard kb;
    kb.rows.push_back({InlineButton::callback(std::move(yes), std::move(yes_data))});
    kb.rows.push_back({InlineButton::callback(std::move(no), "plan:no")});
    return kb;
}

// Erases "tries" on platforms that are ok but not on, so a retry treats them anew; a missing part
// changes nothing.
std::function<void(json&)> clear_tries(std::string id) {
    return [id](json& stored) {
        json* part = plan::find(stored, id);
        if (!part) return;
        for (auto& [name, rec] : (*part)["plats"].items())
            if (rec.is_object() && rec.value("ok", false) && !rec.value("on", false)) rec.erase("tries");
    };
}

// The optional stays empty when remove finds no part; delete_part checks it afterwards.
std::function<void(json&)> take_out(std::shared_ptr<std::optional<json>> out, std::string id) {
    return [out, id](json& stored) { *out = plan::remove(stored, id); };
}

struct Cancelled {
    plan::Errors errors;
    std::vector<json> changed;
};

// Runs on a worker under the lock hold. It cancels the part at its platforms and syncs automatic
// stop for its group on a plan that no longer holds the part. The group's parts are returned for
// merging.
Cancelled cancel_part(Env* env, platforms::PlatformMap clients, json part, json stored) {
    app::LockHold hold(env->ctx);
    Cancelled out;
    out.errors = plan::cancel(clients, part);
    std::string group = part.value("group", "");
    plan::auto_stop_sync(clients, stored, group);
    out.changed = plan::group_parts(stored, group);
    persist_logins(*env);
    return out;
}

// The new title builds on the group's first part, meaning the lowest n, and among equal n the one
// made latest. The new number is the highest n plus one, so parts 1 and 2 give 3. The conversation
// is cleared before the state is set, which drops any earlier wizard data.
awaitable<void> ask_when(Env& env, telegram::Context& ctx, const std::string& src_id) {
    json stored = plan_load(env);
    const json* src = plan::find(stored, src_id);
    if (!src) {
        std::string said = PLAN_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    std::string group = src->value("group", "");
    auto parts = plan::group_parts(stored, group);
    // Without group parts, the source alone stands for the group.
    if (parts.empty()) parts.push_back(*src);
    json first = parts.front();
    int n = 0;
    for (const auto& p : parts) {
        n = std::max(n, plan::n_of(p));
        double made = p.value("made", 0.0), first_made = first.value("made", 0.0);
        if (plan::n_of(p) < plan::n_of(first) || (plan::n_of(p) == plan::n_of(first) && made > first_made)) first = p;
    }
    ++n;
    std::string title = fmt::format(fmt::runtime(PLAN_PART_TITLE), fmt::arg("title", title_of(first)), fmt::arg("n", n));
    // The suggestion counts from the last of group_parts' list.
    double suggest = plan::when_of(parts.back()) + SUGGEST_AFTER;
    ctx.conversation.clear();
    set_state(ctx.conversation, State::plan_part_when);
    ctx.conversation.set_data({{"plan_src", src_id}, {"plan_title", title}});
    std::string ask = fmt::format(fmt::runtime(PLAN_ASK_WHEN), fmt::arg("n", n), fmt::arg("hm", plan::hm_text(suggest)),
                                  fmt::arg("day", plan::day_text(suggest)), fmt::arg("title", title));
    co_await answer(env, ctx, std::move(ask));
}

// The target is the pressed part, or plan::next_part when there is no id. With no target, or with
// the current part as target, nothing happens. While a stream is live, an unconfirmed press only
// asks, and its yes button sends "nextok" to come back confirmed.
awaitable<void> next(Env& env, telegram::Context& ctx, const std::string& id, bool confirmed) {
    json stored = plan_load(env);
    std::optional<json> target;
    if (!id.empty()) {
        if (const json* p = plan::find(stored, id)) target = *p;
    } else {
        target = plan::next_part(stored);
    }
    const json* cur = plan::current(stored);
    if (!target || (cur && plan::id_of(*cur) == plan::id_of(*target))) {
        std::string said = PLAN_NO_NEXT;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    bool live = co_await plan_stream_live(env);
    if (live && !confirmed) {
        std::string text = fmt::format(fmt::runtime(PLAN_LIVE_ASK), fmt::arg("cur", cur ? title_of(*cur) : PLAN_PREV_PART),
                                       fmt::arg("nxt", title_of(*target)));
        auto kb = two_buttons(PLAN_BTN_SWITCH_YES, "plan:nextok:" + plan::id_of(*target), PLAN_BTN_SWITCH_NO);
        co_await answer_with(env, ctx, std::move(text), std::move(kb));
        co_return;
    }
    auto guard = co_await plan_state(env).lock.lock();
    // Loaded again under the lock, because the part may have gone while this call waited.
    json fresh = plan_load(env);
    if (!plan::find(fresh, plan::id_of(*target))) {
        std::string said = PLAN_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    std::string id_to = plan::id_of(*target);
    std::optional<std::int64_t> chat = chat_of(ctx);
    co_await plan_switch(env, std::move(id_to), chat, live, true);
}

// Only the current part can be retried, and only by its own id. Its tries are cleared and the
// switch to the same part runs again.
awaitable<void> retry(Env& env, telegram::Context& ctx, const std::string& id) {
    auto guard = co_await plan_state(env).lock.lock();
    json stored = plan_load(env);
    const json* cur = plan::current(stored);
    if (id.empty() || !cur || plan::id_of(*cur) != id) {
        std::string said = PLAN_RETRY_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    auto change = clear_tries(id);
    co_await plan_change(env, std::move(change));
    bool live = co_await plan_stream_live(env);
    std::optional<std::int64_t> chat = chat_of(ctx);
    co_await plan_switch(env, id, chat, live, true);
}

awaitable<void> ask_delete(Env& env, telegram::Context& ctx, const std::string& id) {
    json stored = plan_load(env);
    const json* part = plan::find(stored, id);
    if (!part) {
        std::string said = PLAN_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    std::string text = fmt::format(fmt::runtime(PLAN_DEL_ASK), fmt::arg("title", title_of(*part)),
                                   fmt::arg("when", plan::when_text(plan::when_of(*part))));
    auto kb = two_buttons(PLAN_BTN_DEL_YES, "plan:delok:" + id, PLAN_BTN_NO);
    co_await answer_with(env, ctx, std::move(text), std::move(kb));
}

// Only a held part that is not current can be deleted. It is taken out of the plan under the lock,
// then cancelled at the platforms, its group's plats are merged back, and its cover is dropped.
// Each platform that failed to cancel adds a line to the answer.
awaitable<void> delete_part(Env& env, telegram::Context& ctx, const std::string& id) {
    auto guard = co_await plan_state(env).lock.lock();
    json stored = plan_load(env);
    const json* part = plan::find(stored, id);
    if (!part) {
        std::string said = PLAN_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    if (stored.value("current", "") == id || plan::state_of(*part) != "held") {
        std::string said = PLAN_NOT_DEL;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    auto removed = std::make_shared<std::optional<json>>();
    auto change = take_out(removed, id);
    co_await plan_change(env, std::move(change));
    // The part was found above yet remove gave nothing back, so the answer is the same as for a
    // missing part.
    if (!*removed) {
        std::string said = PLAN_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    // The plan is loaded after the removal, so the auto-stop sync sees the group without the
    // deleted part.
    auto work = std::bind(cancel_part, &env, plan_clients(env), **removed, plan_load(env));
    Cancelled done = co_await on_worker(env.ctx.workers, std::move(work));
    auto merge = merge_plats(std::move(done.changed));
    co_await plan_change(env, std::move(merge));
    drop_covers(env.ctx.home, {**removed});
    std::string text = fmt::format(fmt::runtime(PLAN_DELETED), fmt::arg("title", title_of(**removed)));
    for (const auto& [name, why] : done.errors)
        text += "\n" + fmt::format(fmt::runtime(PLAN_NOT_CANCELLED), fmt::arg("label", plan::icon(name)), fmt::arg("why", why));
    co_await answer(env, ctx, std::move(text));
}

}  // namespace

// An unknown kind does nothing. An id that failed validation reaches the handlers as empty, so
// "next" then takes the next part and "retry" answers that the part is gone.
awaitable<void> cb_plan(Env& env, telegram::Context& ctx) {
    Press press = parse_press(ctx.callback ? ctx.callback->data : "");
    if (press.kind == "show") {
        co_await cmd_plan(env, ctx);
        co_return;
    }
    if (press.kind == "no") {
        std::string said = PLAN_KEEP;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    if (locked(env)) {
        std::int64_t chat = chat_of(ctx), user = user_of(ctx);
        co_await lock_refuse(env, chat, user);
        co_return;
    }
    if (press.kind == "add") co_await ask_when(env, ctx, press.id);
    else if (press.kind == "next") co_await next(env, ctx, press.id, false);
    else if (press.kind == "nextok") co_await next(env, ctx, press.id, true);
    else if (press.kind == "retry") co_await retry(env, ctx, press.id);
    else if (press.kind == "del") co_await ask_delete(env, ctx, press.id);
    else if (press.kind == "delok") co_await delete_part(env, ctx, press.id);
}

// Reads the plan_src and plan_title that ask_when stored. A source that has gone clears the
// conversation. An unreadable time keeps the state, so the user can type again.
awaitable<void> plan_part_when(Env& env, telegram::Context& ctx) {
    json data = ctx.conversation.data();
    json stored = plan_load(env);
    const json* src = plan::find(stored, data.value("plan_src", ""));
    if (!src) {
        ctx.conversation.clear();
        std::string said = PLAN_GONE;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    std::string text = ctx.message ? ctx.message->text : "";
    auto start = parse_part_time(text, plan::when_of(*src), plan_now(env));
    if (!start) {
        std::string said = PLAN_BAD_WHEN;
        co_await answer(env, ctx, std::move(said));
        co_return;
    }
    std::string group = src->value("group", "");
    auto parts = plan::group_parts(stored, group);
    const json& last = parts.empty() ? *src : parts.back();
    // The start must come strictly after the group's last part; an equal time is refused.
    if (*start <= plan::when_of(last)) {
        std::string early = fmt::format(fmt::runtime(PLAN_TOO_EARLY), fmt::arg("title", title_of(last)),
                                        fmt::arg("when", plan::when_text(plan::when_of(last))));
        co_await answer(env, ctx, std::move(early));
        co_return;
    }
    std::string cover = src->value("cover", "");
    std::error_code ec;
    // A cover path that is empty, not a regular file or unreadable is cleared, so the new part
    // gets no cover.
    if (cover.empty() || !std::filesystem::is_regular_file(cover, ec)) cover.clear();
    // The new part needs no more questions: it stands at the wizard's confirmation.
    set_state(ctx.conversation, State::new_stream_confirm);
    ctx.conversation.set_data({{"title", data.value("plan_title", "")},
                               {"preacher", src->value("preacher", "")},
                               {"when", local_text(*start)},
                               {"cover", cover},
                               {"plan_group", group}});
    // Nothing can be created without env.creation, so this throws instead.
    if (!env.creation) throw std::logic_error("no creation to hand the part to");
    co_await env.creation->create(ctx);
}

}  // namespace lumar::bot
