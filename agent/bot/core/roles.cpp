/*
 * Decides rights from the stored owner, the helper list and shared mode, and wraps handlers in
 * guards that check them on each call. owner_only, master_only and in_dialog refuse strangers with
 * deny and refuse helpers kept from master work with helper_no; the cb_ variants answer the button
 * press first.
 */
#include "agent/bot/core/roles.hpp"

#include <algorithm>

#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"

namespace lumar::bot {

bool is_owner(Env& env, std::int64_t user_id) {
    // Despite the name, this is true for the owner and for any helper; a user id of 0, which
    // user_of gives when there is no user, is always refused.
    if (!env.ctx.agent || user_id == 0) return false;
    auto owner = owner_id(env);
    if (!owner) return false;
    if (*owner == user_id) return true;
    auto list = helpers(env);
    return std::find(list.begin(), list.end(), user_id) != list.end();
}

bool only_helper(Env& env, std::int64_t user_id) {
    // Only a helper in shared mode; the owner, and helpers outside shared mode, are never only
    // helpers.
    return env.ctx.shared_mode() && is_owner(env, user_id) && owner_id(env) != user_id;
}

bool is_master(Env& env, std::int64_t user_id) { return is_owner(env, user_id) && !only_helper(env, user_id); }

std::int64_t user_of(const telegram::Context& ctx) {
    auto user = ctx.user();
    return user ? user->id : 0;
}

awaitable<void> deny(Env& env, telegram::Context& ctx) { co_await reply(env, ctx, DENY); }

awaitable<void> helper_no(Env& env, telegram::Context& ctx) { co_await reply(env, ctx, HELPER_NO, plain()); }

namespace {

awaitable<void> answer_press(Env& env, telegram::Context& ctx) {
    if (ctx.callback) co_await telegram::answer_quietly(env.bot, ctx.callback->id);
}

awaitable<void> run_owner(Env& env, const telegram::Handler& handler, telegram::Context& ctx) {
    if (!is_owner(env, user_of(ctx))) {
        co_await deny(env, ctx);
        co_return;
    }
    co_await handler(ctx);
}

awaitable<void> run_master(Env& env, const telegram::Handler& handler, telegram::Context& ctx) {
    // The helper check comes first, so a helper gets helper_no instead of the stranger's deny;
    // strangers fall through to run_owner.
    if (only_helper(env, user_of(ctx))) {
        co_await helper_no(env, ctx);
        co_return;
    }
    co_await run_owner(env, handler, ctx);
}

awaitable<void> run_in_dialog(Env& env, State state, const telegram::Handler& handler, telegram::Context& ctx) {
    std::int64_t user = user_of(ctx);
    bool allowed = state_right(state) == Right::master ? is_master(env, user) : is_owner(env, user);
    if (!allowed) {
        // Clearing the conversation ends the dialog, so the person's next message is not routed to
        // this step again.
        ctx.conversation.clear();
        if (is_owner(env, user)) {
            co_await helper_no(env, ctx);
        } else {
            co_await deny(env, ctx);
        }
        co_return;
    }
    co_await handler(ctx);
}

}  // namespace

telegram::Handler owner_only(Env& env, telegram::Handler handler) {
    return [&env, handler = std::move(handler)](telegram::Context& ctx) { return run_owner(env, handler, ctx); };
}

telegram::Handler master_only(Env& env, telegram::Handler handler) {
    return [&env, handler = std::move(handler)](telegram::Context& ctx) { return run_master(env, handler, ctx); };
}

// The press is answered even when the guard then refuses.
telegram::Handler cb_owner(Env& env, telegram::Handler handler) {
    auto guarded = owner_only(env, std::move(handler));
    return [&env, guarded = std::move(guarded)](telegram::Context& ctx) -> awaitable<void> {
        co_await answer_press(env, ctx);
        co_await guarded(ctx);
    };
}

telegram::Handler cb_master(Env& env, telegram::Handler handler) {
    auto guarded = master_only(env, std::move(handler));
    return [&env, guarded = std::move(guarded)](telegram::Context& ctx) -> awaitable<void> {
        co_await answer_press(env, ctx);
        co_await guarded(ctx);
    };
}

// Rights are checked at every step, at the level state_right gives for the state, not once when
// the dialog began.
telegram::Handler in_dialog(Env& env, State state, telegram::Handler handler) {
    return [&env, state, handler = std::move(handler)](telegram::Context& ctx) {
        return run_in_dialog(env, state, handler, ctx);
    };
}

}  // namespace lumar::bot
