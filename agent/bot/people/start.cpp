/*
 * Answers /start and guards the keyboard's buttons. Without an agent key everyone gets the
 * unpaired greeting, strangers get the refusal, and the owner gets the ready text with the
 * keyboard. Dialog state follows rights: forget_dialogs drops all dialogs, while
 * forget_dialogs_of_changed compares a Rights snapshot taken before a change with the current one
 * and drops only differing users' dialogs. cmd_helper adds a helper on the own bot only.
 */
#include "agent/bot/people/start.hpp"

#include <algorithm>
#include <iterator>

#include <spdlog/fmt/fmt.h>

#include "agent/base/text.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/lock_state.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/health/status.hpp"

namespace lumar::bot {

namespace {

// The /start answer; the caller decides whether the dialog is forgotten first.
awaitable<void> start_answer(Env& env, telegram::Context& ctx) {
    if (env.ctx.agent_key().empty()) {
        const char* text = env.ctx.own_bot ? WELCOME : SHARED_NOT_PAIRED;
        // Unpaired: the keyboard is removed along with the greeting.
        co_await reply(env, ctx, text, plain(telegram::RemoveKeyboard{}));
        co_return;
    }
    std::int64_t user = user_of(ctx);
    if (!is_owner(env, user)) {
        co_await deny(env, ctx);
        co_return;
    }
    std::string names;
    // Platform names come from the agent's bound list through platform_title; an empty list gets
    // NO_PLATFORMS_YET.
    for (const auto& name : env.ctx.agent->bound()) {
        if (!names.empty()) names += ", ";
        names += platform_title(name);
    }
    std::string text = std::string(READY) + (names.empty() ? NO_PLATFORMS_YET : names) + ".\n\n" +
                       (only_helper(env, user) ? KB_HELP_HELPER : KB_HELP);
    auto health = kb_health(env);
    // The keyboard is built locked only when the lock is on and the bot runs in shared mode.
    co_await reply(env, ctx, std::move(text), plain(kb(health, locked(env) && env.ctx.shared_mode())));
    // note_shown and BUTTONS_SHOWN record which keyboard the user now has.
    co_await note_shown(env, health);
    co_await set_meta(env, BUTTONS_SHOWN, KB_LAYOUT);
}

awaitable<void> run_gate(Env& env, const telegram::Handler& handler, telegram::Context& ctx) {
    if (env.ctx.agent_key().empty()) {
        co_await start_answer(env, ctx);
        co_return;
    }
    if (!is_owner(env, user_of(ctx))) {
        co_await deny(env, ctx);
        co_return;
    }
    co_await handler(ctx);
}

// Adds id only once: when same_id finds it, the list comes back unchanged, and a stored value that
// is not an array is replaced by [id].
json with_helper(std::int64_t id, const json& current) {
    json list = current.is_array() ? current : json::array();
    for (const auto& item : list) {
        if (same_id(item, id)) return list;
    }
    list.push_back(id);
    return list;
}

void add_helper(app::Agent* agent, std::int64_t id) {
    // update_meta applies the change to the stored value, so reading and writing the helpers go
    // through one call.
    agent->vault().update_meta("helpers", [id](const json& current) { return with_helper(id, current); });
}

}  // namespace

void forget_dialogs(Env& env) { env.conversations.clear_all(); }

Rights rights_now(Env& env) {
    auto list = helpers(env);
    return {owner_id(env), std::set<std::int64_t>(list.begin(), list.end())};
}

void forget_dialogs_of_changed(Env& env, const Rights& before) {
    Rights after = rights_now(env);
    std::set<std::int64_t> changed;
    if (before.owner != after.owner) {
        if (before.owner) changed.insert(*before.owner);
        if (after.owner) changed.insert(*after.owner);
    }
    // Both std::set ranges are sorted, as set_symmetric_difference needs. Example: helpers {1,2}
    // before and {2,3} after with the same owner give changed {1,3}; an owner change from 9 to 4
    // adds both 9 and 4.
    std::set_symmetric_difference(before.helpers.begin(), before.helpers.end(), after.helpers.begin(),
                                  after.helpers.end(), std::inserter(changed, changed.end()));
    env.conversations.clear_users(changed);
}

awaitable<void> cmd_start(Env& env, telegram::Context& ctx) {
    ctx.conversation.clear();
    co_await start_answer(env, ctx);
}

awaitable<void> cmd_helper(Env& env, telegram::Context& ctx) {
    std::int64_t user = user_of(ctx);
    if (!is_owner(env, user)) {
        co_await deny(env, ctx);
        co_return;
    }
    if (!env.ctx.own_bot) {
        co_await reply(env, ctx, only_helper(env, user) ? HELPER_NO : HELPER_BY_LINK, plain());
        co_return;
    }
    // The argument text is trimmed and handed to whole_number as a JSON string; no number means
    // the user is asked for one.
    auto id = whole_number(json(std::string(text::trim_white(ctx.message->command_args()))));
    if (!id) {
        co_await reply(env, ctx, HELPER_ASK_ID, plain());
        co_return;
    }
    // Snapshot before the vault write on a worker, so only the added helper's dialogs are dropped.
    Rights before = rights_now(env);
    auto add = std::bind(add_helper, env.ctx.agent.get(), *id);
    co_await on_worker(env.ctx.workers, std::move(add));
    forget_dialogs_of_changed(env, before);
    co_await reply(env, ctx, fmt::format(fmt::runtime(HELPER_ADDED), *id), plain());
}

telegram::Handler button_gate(Env& env, telegram::Handler handler) {
    // env is captured by reference and must outlive the handler.
    return [&env, handler = std::move(handler)](telegram::Context& ctx) { return run_gate(env, handler, ctx); };
}

awaitable<void> btn_settings(Env& env, telegram::Context& ctx) {
    if (only_helper(env, user_of(ctx))) {
        co_await helper_no(env, ctx);
        co_return;
    }
    co_await cmd_settings(env, ctx);
}

awaitable<void> btn_platform(Env& env, telegram::Context& ctx) {
    auto platform = plat_button(ctx.message->text);
    // Text that matches no platform button does nothing.
    if (platform) co_await platform_card(env, ctx, *platform);
}

awaitable<void> cb_cancel(Env& env, telegram::Context& ctx) {
    ctx.conversation.clear();
    co_await reply(env, ctx, CANCELLED, plain());
}

}  // namespace lumar::bot
