/*
 * Runs the steps of the new-broadcast conversation. Each handler reads the answer to the previous
 * question, stores it in the conversation's data and sets the next State. start_wizard clears the
 * data and asks for the title, and on_title and on_preacher store their texts. The time comes
 * either typed (on_when_text) or from the when-buttons (cb_when); KEY_WHEN_DAY keeps a chosen day
 * between the day and time keyboards. settle stores KEY_WHEN and moves on to the cover menu, and
 * ask_confirm later reads all these keys back for the summary.
 */
#include "agent/bot/broadcast/wizard.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>

#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/broadcast/cover_step.hpp"
#include "agent/bot/broadcast/when.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/platforms/youtube.hpp"

namespace lumar::bot {

namespace {

using telegram::Context;

// Reads env.clock and keeps minute precision, so every step works with the clock the Env supplies.
LocalTime now_local(Env& env) { return local_minute(env.clock->wall()); }

// Edits the message that carries the buttons; a failed edit changes nothing.
awaitable<void> edit(Env& env, Context& ctx, std::string text, telegram::Markup markup = {}) {
    // Errors from the edit are swallowed, so a message that can no longer be edited does not stop
    // the step that follows.
    try {
        co_await env.bot.edit_message_text(ctx.chat_id(), ctx.message->message_id, std::move(text), plain(std::move(markup)));
    } catch (const std::exception&) {
    }
}

// The time is settled: on to the cover.
awaitable<void> settle(Env& env, Context& ctx, LocalTime when) {
    // Clearing KEY_WHEN_DAY keeps a day chosen earlier from applying to anything typed later.
    ctx.conversation.merge({{KEY_WHEN, iso_minute(when)}, {KEY_WHEN_DAY, ""}});
    set_state(ctx.conversation, State::new_stream_cover);
    co_await cover_menu(env, ctx);
}

std::string platforms_line(const std::vector<std::string>& bound) {
    std::vector<std::string> names;
    // Names found in PLATFORM_ORDER come first, in that order, as their titles; any other bound
    // name follows as it stands. Bound {"b", "a"} with only "a" in the order gives "<title of a>,
    // b".
    for (const char* name : PLATFORM_ORDER)
        if (std::find(bound.begin(), bound.end(), name) != bound.end()) names.push_back(platform_title(name));
    for (const auto& name : bound)
        if (std::find(PLATFORM_ORDER.begin(), PLATFORM_ORDER.end(), name) == PLATFORM_ORDER.end()) names.push_back(name);
    std::string line;
    for (const auto& name : names) line += (line.empty() ? "" : ", ") + name;
    return line;
}

}  // namespace

awaitable<void> start_wizard(Env& env, Context& ctx, std::string plan_group) {
    // A locked agent is refused before anything in the conversation changes.
    if (locked(env)) {
        co_await lock_refuse(env, ctx.chat_id(), user_of(ctx));
        co_return;
    }
    // With no agent, or no bound platform, there is nothing to create on, so the wizard does not
    // start.
    if (!env.ctx.agent || env.ctx.agent->bound().empty()) {
        co_await reply(env, ctx, NEED_PLATFORM, plain());
        co_return;
    }
    // Clearing first drops keys left over from an earlier wizard, so the plan group is the only
    // key before the title.
    ctx.conversation.clear();
    if (!plan_group.empty()) ctx.conversation.merge({{KEY_PLAN_GROUP, plan_group}});
    set_state(ctx.conversation, State::new_stream_title);
    co_await reply(env, ctx, ASK_TITLE, plain());
}

awaitable<void> on_title(Env& env, Context& ctx) {
    // A message without text, such as a photo, is ignored and the state stays on the title.
    if (ctx.message->text.empty()) co_return;
    std::string title(text::trim_white(ctx.message->text));
    // Blanks alone would make a broadcast with no name on every platform: ask again.
    if (title.empty()) {
        co_await reply(env, ctx, ASK_TITLE, plain());
        co_return;
    }
    // YouTube refuses a longer title, and every message that repeats it would grow with it.
    if (utf8::count(title) > platforms::TITLE_MAX) {
        co_await reply(env, ctx, TITLE_TOO_LONG, plain());
        co_return;
    }
    ctx.conversation.merge({{KEY_TITLE, title}});
    set_state(ctx.conversation, State::new_stream_preacher);
    co_await reply(env, ctx, ASK_PREACHER, plain());
}

awaitable<void> on_preacher(Env& env, Context& ctx) {
    if (ctx.message->text.empty()) co_return;
    std::string preacher(text::trim_white(ctx.message->text));
    // A lone "-" means no preacher and is stored as empty; ask_confirm then shows NO_PREACHER.
    if (preacher == "-") preacher.clear();
    // KEY_WHEN_DAY is reset so the time step starts with no day chosen.
    ctx.conversation.merge({{KEY_PREACHER, preacher}, {KEY_WHEN_DAY, ""}});
    set_state(ctx.conversation, State::new_stream_when);
    auto today = std::chrono::floor<std::chrono::days>(now_local(env));
    co_await reply(env, ctx, WHEN_ASK, plain(days_kb(today)));
}

awaitable<void> on_when_text(Env& env, Context& ctx) {
    std::string day = ctx.conversation.data().value(KEY_WHEN_DAY, "");
    // The typed text is read against the day picked by button, if any, and the current local time.
    auto when = parse_when(ctx.message->text, day, now_local(env));
    if (!when) {
        co_await reply(env, ctx, WHEN_BAD, plain());
        co_return;
    }
    co_await settle(env, ctx, *when);
}

awaitable<void> cb_when(Env& env, Context& ctx) {
    // A press from a conversation that has left the time step, or a callback with no message to
    // edit, does nothing.
    if (state_of(ctx.conversation) != State::new_stream_when || !ctx.message) co_return;
    auto press = parse_press(ctx.callback->data);
    if (!press) co_return;
    const auto today = std::chrono::floor<std::chrono::days>(now_local(env));
    using Kind = WhenPress::Kind;
    // A day press only stores the day and swaps in that day's times; the state stays on
    // new_stream_when.
    if (press->kind == Kind::day) {
        ctx.conversation.merge({{KEY_WHEN_DAY, iso_day(press->day)}});
        std::string text = fmt::format(fmt::runtime(WHEN_TIME_ASK), fmt::arg("day", day_label(press->day, today)));
        co_await edit(env, ctx, std::move(text), times_kb(press->day));
        co_return;
    }
    if (press->kind == Kind::days) {
        ctx.conversation.merge({{KEY_WHEN_DAY, ""}});
        co_await edit(env, ctx, WHEN_ASK, days_kb(today));
        co_return;
    }
    // now means the current minute when the button is pressed, not when the keyboard was shown.
    LocalTime when = press->kind == Kind::now ? now_local(env) : press->at;
    auto day = std::chrono::floor<std::chrono::days>(when);
    std::string text = fmt::format(fmt::runtime(WHEN_SET), fmt::arg("day", day_label(day, today)),
                                   fmt::arg("hm", hhmm(when)));
    // Edited without markup, the button message loses its keyboard and shows the chosen time
    // before the state moves on.
    co_await edit(env, ctx, std::move(text));
    co_await settle(env, ctx, when);
}

awaitable<void> ask_confirm(Env& env, Context& ctx) {
    set_state(ctx.conversation, State::new_stream_confirm);
    const json& data = ctx.conversation.data();
    std::string preacher = data.value(KEY_PREACHER, "");
    std::string when = data.value(KEY_WHEN, "");
    // If the stored time does not parse, the stored string is shown as it is instead of the short
    // form.
    auto parsed = parse_iso_minute(when);
    std::string text = fmt::format(
        fmt::runtime(CONFIRM), fmt::arg("platforms", platforms_line(env.ctx.agent->bound())),
        fmt::arg("title", html_escape(data.value(KEY_TITLE, ""))),
        fmt::arg("preacher", preacher.empty() ? std::string(NO_PREACHER) : html_escape(preacher)),
        fmt::arg("when", parsed ? short_when(*parsed, std::chrono::floor<std::chrono::days>(now_local(env))) : when));
    telegram::InlineKeyboard kb{{{telegram::InlineButton::callback(BTN_CREATE, "do_create")},
                                 {telegram::InlineButton::callback(BTN_CANCEL, "cancel")}}};
    co_await reply(env, ctx, std::move(text), html(std::move(kb)));
}

awaitable<void> wizard_gone(Env& env, Context& ctx) { co_await reply(env, ctx, WIZARD_GONE, plain()); }

}  // namespace lumar::bot
