/*
 * Ends a binding. revoke_now revokes the agent key at the server; on the cloud, cloud_revoke does
 * so and the service removes the instance. cmd_unbind and do_unbind unbind on the owner's request.
 * drop_binding, used by revoke_now and do_unbind, clears the vault keys, server client, dialogs
 * and recorded parts. env.revoking keeps two revocations from running at once. Server calls run on
 * workers, and failed chat replies about the change are only logged.
 */
#include "agent/bot/people/unbind.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/log.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/lock_state.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/people/start.hpp"
#include "agent/server/errors.hpp"
#include "agent/telegram/route.hpp"

namespace lumar::bot {

namespace {

using telegram::InlineButton;
using telegram::InlineKeyboard;

void drop_keys(app::Agent* agent, std::vector<std::string> keys) { agent->vault().drop_meta(keys); }

// The recorded part audio belongs to the pairing: the server that would take it is gone.
void drop_recordings(std::shared_ptr<relay::Relay> relay) {
    // A part that cannot be removed is logged and the rest are still tried.
    for (const auto& part : relay->rec_parts()) {
        try {
            relay->rec_drop(part);
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "запись части {} не стёрта: {}", part, error_kind(e));
        }
    }
}

// Each hook is isolated: one throwing does not stop the later ones.
void run_hooks(const std::vector<std::function<void()>>& hooks) {
    for (const auto& hook : hooks) {
        try {
            hook();
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "при отвязке не остановилось: {}", error_kind(e));
        }
    }
}

// ok is set only when revoke returned; a RevokeRefused fills both refusal and failure.
struct Revoked {
    bool ok = false;
    bool gone = false;
    json body{};
    std::string refusal{};   // the server's words when it refused
    std::string failure{};   // the failure's kind
};

Revoked ask_revoke(std::shared_ptr<const server::ServerClient> client) {
    Revoked out;
    try {
        auto result = client->revoke();
        out.ok = true;
        out.gone = result.gone;
        out.body = std::move(result.body);
    } catch (const server::RevokeRefused& e) {
        out.refusal = e.what();
        out.failure = e.kind();
    } catch (const std::exception& e) {
        out.failure = error_kind(e);
    }
    return out;
}

json ask_unbind(std::shared_ptr<const server::ServerClient> client) { return client->unbind(); }

// Steps run in order: the shared-mode warning, the server's revoke, and only after its success the
// hooks and drop_binding. A failed call or a missing client leaves the binding as it was and
// clears the flag.
awaitable<void> revoke_now(Env& env, telegram::Context& ctx) {
    if (env.revoking) {
        co_await reply(env, ctx, REVOKE_RUNNING, plain());
        co_return;
    }
    env.revoking = true;
    if (!env.ctx.own_bot) {
        try {
            co_await reply(env, ctx, REVOKE_SHARED_BEFORE, plain(telegram::RemoveKeyboard{}));
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "об отзыве в чат не сказал: {}", error_kind(e));
        }
    }
    auto client = env.ctx.server();
    Revoked result;
    if (client) {
        auto ask = std::bind(ask_revoke, client);
        result = co_await on_worker(env.ctx.workers, std::move(ask));
    } else {
        result.failure = "no server client";
    }
    if (!result.ok) {
        env.revoking = false;
        log::warning(log::ROOT, "отзыв не дошёл до сервера: {}", result.failure);
        co_await reply(env, ctx, REVOKE_FAILED, plain());
        co_return;
    }
    run_hooks(env.on_unbind);
    // full=false: on the own bot the owner's id, chat, helpers and announcement keys stay in the
    // vault; shared mode drops them anyway.
    co_await drop_binding(env, false);
    // The "ok" field is removed so the log holds only the rest of the server's answer.
    result.body.erase("ok");
    log::info(log::ROOT, "отозвано: {}", result.body.dump());
    env.revoking = false;
    if (env.ctx.tray) env.ctx.tray->refresh();
    const char* back = env.ctx.own_bot ? REVOKE_BACK : REVOKE_SHARED_BACK;
    if (env.ctx.tray) env.ctx.tray->notice(std::string(REVOKED_TRAY) + back);
    // gone picks which revoked text fills the template; back is chosen by own-bot or shared mode.
    std::string text = fmt::format(fmt::runtime(REVOKED_TAIL), result.gone ? REVOKED_GONE : REVOKED, back);
    try {
        co_await reply(env, ctx, std::move(text), plain(telegram::RemoveKeyboard{}));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "об отзыве в чат не сказал: {}", error_kind(e));
    }
}

// Unlike revoke_now, the server's refusal words go to the user as they are, and on success nothing
// is dropped locally; the gone mark is left instead and revoking stays true.
awaitable<void> cloud_revoke(Env& env, telegram::Context& ctx) {
    if (env.revoking) {
        co_await reply(env, ctx, REVOKE_RUNNING, plain());
        co_return;
    }
    env.revoking = true;
    auto client = env.ctx.server();
    Revoked result;
    if (client) {
        auto ask = std::bind(ask_revoke, client);
        result = co_await on_worker(env.ctx.workers, std::move(ask));
    }
    if (!result.ok) {
        env.revoking = false;
        if (!result.refusal.empty()) {
            co_await reply(env, ctx, result.refusal, plain());
            co_return;
        }
        log::warning(log::ROOT, "отзыв не дошёл до сервера: {}", result.failure);
        co_await reply(env, ctx, REVOKE_FAILED, plain());
        co_return;
    }
    // The service erases this instance and its home itself; the mark stays set.
    try {
        co_await reply(env, ctx, REVOKE_SHARED_BEFORE, plain(telegram::RemoveKeyboard{}));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "об отзыве в чат не сказал: {}", error_kind(e));
    }
    if (env.cloud_host) env.cloud_host->leave_gone_mark();
}

}  // namespace

awaitable<void> drop_binding(Env& env, bool full) {
    // Does nothing without an agent.
    if (!env.ctx.agent) co_return;
    std::vector<std::string> keys{"agent_key", "owner", "seal_key", "people_rev", "zivaz", "sermon_jobs"};
    bool shared = !env.ctx.own_bot;
    // Unbinding (full) or shared mode also drops the owner, helpers, keyboard and announcement
    // keys; an own-bot revoke keeps them.
    if (full || shared) {
        keys.insert(keys.end(), {"owner_chat", "owner_id", "helpers", "helper_names", "kb_shown", "announce_chats",
                                 "announce_off", "announce_done"});
    }
    auto drop = std::bind(drop_keys, env.ctx.agent.get(), std::move(keys));
    co_await on_worker(env.ctx.workers, std::move(drop));
    // Runs after the vault keys are gone: the server client is cleared, dialogs are forgotten and
    // recorded parts wiped.
    env.ctx.set_server(nullptr);
    forget_dialogs(env);
    if (env.ctx.relay) {
        auto wipe = std::bind(drop_recordings, env.ctx.relay);
        co_await on_worker(env.ctx.workers, std::move(wipe));
    }
    // Only shared mode goes on to the hooks, binding_gone and showing the settings page once more.
    if (!shared) co_return;
    run_hooks(env.on_unbind);
    if (env.binding_gone) env.binding_gone();
    env.ctx.page_shown = false;
    if (env.host) env.host->show_settings_once();
}

awaitable<void> cmd_unbind(Env& env, telegram::Context& ctx) {
    if (env.ctx.agent_key().empty()) {
        co_await reply(env, ctx, UNBIND_NOTHING, plain());
        co_return;
    }
    if (env.ctx.cloud) {
        co_await reply(env, ctx, UNBIND_CLOUD, plain());
        co_return;
    }
    std::string text = UNBIND_ASK;
    if (lock_on(env)) text += LOCK_UNBIND;
    // The button sends "do_unbind", which unbind_button handles.
    InlineKeyboard buttons{{{InlineButton::callback(UNBIND_YES, "do_unbind")}}};
    co_await reply(env, ctx, std::move(text), html(std::move(buttons)));
}

awaitable<void> do_unbind(Env& env, telegram::Context& ctx) {
    if (env.ctx.agent_key().empty()) {
        co_await reply(env, ctx, UNBIND_NOTHING, plain());
        co_return;
    }
    if (!env.ctx.own_bot) {
        try {
            co_await reply(env, ctx, UNBIND_SHARED_BEFORE, plain(telegram::RemoveKeyboard{}));
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "об отвязке в чат не сказал: {}", error_kind(e));
        }
    }
    std::string note;
    // A server that fails to confirm does not stop the local unbinding; the note is appended to
    // the answer.
    if (auto client = env.ctx.server()) {
        auto ask = std::bind(ask_unbind, client);
        try {
            co_await on_worker(env.ctx.workers, std::move(ask));
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "Сервер не подтвердил отвязку: {}", error_kind(e));
            note = UNBIND_NO_SERVER;
        }
    }
    // The answer goes out while the binding still stands: on the relay route the service
    // takes the bot's messages only for a bound agent.
    if (env.ctx.own_bot) {
        try {
            co_await reply(env, ctx, UNBIND_DONE + note, html(telegram::RemoveKeyboard{}));
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "об отвязке в чат не сказал: {}", error_kind(e));
        }
    }
    // full=true drops the owner's keys as well.
    co_await drop_binding(env, true);
    if (env.ctx.tray) env.ctx.tray->refresh();
}

telegram::Handler unbind_button(Env& env) {
    // cb_master guards do_unbind, and the key check below runs before that guard.
    auto guarded = cb_master(env, [&env](telegram::Context& ctx) { return do_unbind(env, ctx); });
    return [&env, guarded = std::move(guarded)](telegram::Context& ctx) -> awaitable<void> {
        // A second tap after the unbinding finds no owner to check against: it hears that
        // nothing is bound, not that the bot belongs to another church.
        if (env.ctx.agent_key().empty()) {
            co_await telegram::answer_quietly(env.bot, ctx.callback->id);
            co_await reply(env, ctx, UNBIND_NOTHING, plain());
            co_return;
        }
        co_await guarded(ctx);
    };
}

awaitable<void> cb_revoke(Env& env, telegram::Context& ctx) {
    // The callback is acknowledged before any check. Only the exact owner id may revoke: someone
    // passing is_owner without being the owner hears REVOKE_OWNER_ONLY, and anyone else gets the
    // refusal.
    co_await telegram::answer_quietly(env.bot, ctx.callback->id);
    if (env.ctx.agent_key().empty()) {
        co_await reply(env, ctx, REVOKE_NOTHING, plain());
        co_return;
    }
    std::int64_t user = user_of(ctx);
    if (owner_id(env) != user) {
        if (is_owner(env, user)) {
            co_await reply(env, ctx, REVOKE_OWNER_ONLY, plain());
        } else {
            co_await deny(env, ctx);
        }
        co_return;
    }
    const std::string& data = ctx.callback->data;
    // "revoke" shows the confirmation, "revoke:yes" acts and "revoke:no" keeps the binding; any
    // other data gets no reply.
    if (data == "revoke:no") {
        co_await reply(env, ctx, REVOKE_KEPT, plain());
    } else if (data == "revoke:yes") {
        if (env.ctx.cloud) {
            co_await cloud_revoke(env, ctx);
        } else {
            co_await revoke_now(env, ctx);
        }
    } else if (data == "revoke") {
        if (env.ctx.cloud) {
            // The cloud asks only after the emergency card, which is not built yet.
            co_await reply(env, ctx, NOT_YET, plain());
            co_return;
        }
        bool on_relay = env.ctx.route && env.ctx.route->mode() == telegram::RouteMode::relay;
        // The confirmation text differs when the route runs through the relay.
        std::string text = std::string(REVOKE_ASK) + (on_relay ? REVOKE_ASK_ROUTE_RELAY : REVOKE_ASK_ROUTE_OTHER);
        if (lock_on(env)) text += LOCK_UNBIND;
        InlineKeyboard buttons{
            {{InlineButton::callback(REVOKE_YES, "revoke:yes"), InlineButton::callback(REVOKE_NO, "revoke:no")}}};
        co_await reply(env, ctx, std::move(text), html(std::move(buttons)));
    }
}

}  // namespace lumar::bot
