/*
 * Sends the agent's check-in to the server and acts on the answer, through a periodic loop, a
 * single pass on demand and a one-off check after a server refusal. Each send builds its payload
 * on a worker from the platform statuses, the channel ids and, outside own-bot mode, the seal key
 * and the title. The answer stores zivaz and the revisions, may lead to an update offer or a note
 * of the cloud host, and forwards any notice to the owner. A RevokedError from a send leads to
 * revoked_by_server, which drops the binding and tells the owner or the tray. gw_refused_start
 * lets only one refusal check run at a time.
 */
#include "agent/bot/people/checkin.hpp"

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/base/version.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/health/status.hpp"
#include "agent/bot/people/pairing.hpp"
#include "agent/bot/people/unbind.hpp"
#include "agent/server/errors.hpp"
#include "agent/telegram/route.hpp"

namespace lumar::bot {

namespace {

// A server notice is cut to this length by utf8::cut before it goes to the owner.
constexpr std::size_t NOTICE_MAX = 400;

struct Outgoing {
    json statuses = json::object();
    json channels = json::object();
    std::string seal_pub{};
    std::string title{};
};

json as_json(const std::map<std::string, std::string>& values) {
    json out = json::object();
    for (const auto& [k, v] : values) out[k] = v;
    return out;
}

// The channel ids and, in shared mode, the computer's sealed-input key and the church's
// title: blocking, on a worker.
void fill_extras(app::AgentContext* ctx, SealKeysPort* seal_keys, Outgoing* out) {
    out->channels = as_json(ctx->agent->channels());
    // In own-bot mode only the channels are sent; seal_pub and the title stay empty.
    if (ctx->own_bot) return;
    if (seal_keys) out->seal_pub = seal_keys->checkin_extras().value("seal_pub", "");
    out->title = ctx->agent->title();
}

// Runs on a worker, since both reading the extras and the server call block. Whatever checkin
// throws, RevokedError included, reaches the awaiting coroutine.
json send_checkin(std::shared_ptr<const server::ServerClient> client, app::AgentContext* ctx,
                  SealKeysPort* seal_keys, json statuses) {
    Outgoing out;
    out.statuses = std::move(statuses);
    fill_extras(ctx, seal_keys, &out);
    return client->checkin(out.statuses, VERSION, out.channels, out.seal_pub, out.title);
}

// An absent, null or empty value gives nullopt. A non-string value is passed on as its JSON text,
// so a numeric revision 12 becomes "12".
std::optional<std::string> text_field(const json& answer, const char* key) {
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return std::nullopt;
    std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    if (text.empty()) return std::nullopt;
    return text;
}

// What every check-in answer brings: the balance, the people and routes revisions.
awaitable<void> take_answer(Env& env, const json& answer) {
    // zivaz is stored only when it is an integer; any other shape leaves the stored value as it
    // was.
    if (auto zivaz = answer.find("zivaz"); zivaz != answer.end() && zivaz->is_number_integer()) {
        co_await set_meta(env, "zivaz", *zivaz);
    }
    // people_rev is called even when rev is absent, and then it receives nullopt.
    people_rev(env, text_field(answer, "rev"));
    if (env.updater) env.updater->fresh(std::nullopt, text_field(answer, "routes_rev"));
}

void log_refusal_check_failure(std::exception_ptr e) {
    if (e) log::failure(log::ROOT, "проверка отказа сервера сорвалась", e);
}

awaitable<void> gw_refused(Env& env) {
    auto client = env.ctx.server();
    if (!client || !env.ctx.agent) co_return;
    auto stored = meta(env, "last_key_status");
    // Replays a check-in with the statuses stored under last_key_status, or with an empty object
    // when that value is not an object.
    auto call = std::bind(send_checkin, client, &env.ctx, env.seal_keys, stored.is_object() ? stored : json::object());
    bool revoked = false;
    try {
        co_await on_worker(env.ctx.workers, std::move(call));
    } catch (const server::RevokedError&) {
        revoked = true;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "не проверил отказ сервера: {}", error_kind(e));
        co_return;
    }
    if (revoked) {
        co_await revoked_by_server(env);
        co_return;
    }
    // After a successful check, a route left unbound is rebound and nudged.
    if (env.ctx.tray) env.ctx.tray->refresh();
    if (env.ctx.route && env.ctx.route->unbound()) {
        env.ctx.route->rebind();
        env.ctx.route->nudge();
    }
}

awaitable<void> pass(Env& env, std::shared_ptr<const server::ServerClient> client) {
    std::map<std::string, std::string> checked;
    // Statuses come from the watcher's health pass when there is a watcher, and otherwise from
    // check_statuses.
    if (env.watch) {
        checked = co_await env.watch->health_pass();
    } else {
        checked = co_await check_statuses(env);
    }
    auto call = std::bind(send_checkin, client, &env.ctx, env.seal_keys, as_json(checked));
    json answer = co_await on_worker(env.ctx.workers, std::move(call));
    co_await take_answer(env, answer);
    bool installed = false;
    // Outside cloud mode, the server's latest release may be offered to the updater. In cloud
    // mode, the pass instead marks cloud_seen and records cloud_host; revoked_by_server later
    // reads cloud_seen.
    if (!env.ctx.cloud) {
        if (env.updater && answer.contains("latest")) installed = co_await env.updater->offer(answer["latest"]);
    } else {
        if (meta(env, "cloud_seen") != true) co_await set_meta(env, "cloud_seen", true);
        if (auto host = text_field(answer, "cloud_host")) co_await set_meta(env, "cloud_host", *host);
    }
    auto notice = answer.find("notice");
    if (notice != answer.end() && notice->is_string() && !notice->get<std::string>().empty()) {
        if (auto chat = owner_chat(env)) {
            co_await say(env, *chat, NOTICE_PREFIX + utf8::cut(notice->get<std::string>(), NOTICE_MAX), plain());
        }
    }
    // The restart comes last, after zivaz, the revisions and the notice are handled.
    if (installed && env.updater) env.updater->restart_after_update();
}

}  // namespace

// Loops forever: a pass runs when there is a server client, then the loop sleeps CHECKIN_PERIOD
// while a client exists, or CHECKIN_IDLE otherwise. Failures other than revocation are logged in
// checkin_pass, and the loop goes on.
awaitable<void> checkin_loop(Env& env) {
    for (;;) {
        auto client = env.ctx.server();
        if (client) co_await checkin_pass(env);
        co_await sleep_for(env.ctx.server() ? CHECKIN_PERIOD : CHECKIN_IDLE);
    }
}

awaitable<void> checkin_pass(Env& env) {
    auto client = env.ctx.server();
    if (!client || !env.ctx.agent) co_return;
    try {
        co_await pass(env, client);
    } catch (const server::RevokedError&) {
        // Handled below, outside the handler: dropping the binding waits on workers.
        client.reset();
    } catch (const std::exception& e) {
        log::info(log::ROOT, "чек-ин не прошёл: {}", error_kind(e));
        co_return;
    }
    // Only the revocation handler resets `client`, so here it serves as the flag.
    if (!client) co_await revoked_by_server(env);
}

// Unlike a full pass, this uses check_statuses only, skips update offers and notices, and
// refreshes the tray even after a failure.
awaitable<void> push_state(Env& env) {
    auto client = env.ctx.server();
    if (!client || !env.ctx.agent) co_return;
    bool revoked = false;
    try {
        auto checked = co_await check_statuses(env);
        auto call = std::bind(send_checkin, client, &env.ctx, env.seal_keys, as_json(checked));
        json answer = co_await on_worker(env.ctx.workers, std::move(call));
        co_await take_answer(env, answer);
    } catch (const server::RevokedError&) {
        revoked = true;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "немедленный чек-ин не прошёл: {}", error_kind(e));
    }
    if (revoked) co_await revoked_by_server(env);
    if (env.ctx.tray) env.ctx.tray->refresh();
}

awaitable<void> revoked_by_server(Env& env) {
    if (!env.ctx.agent || env.ctx.agent_key().empty()) co_return;
    // The owner chat, own_bot and cloud_seen are read before drop_binding runs.
    auto chat = owner_chat(env);
    bool own_bot = env.ctx.own_bot;
    bool seen = env.ctx.cloud && meta(env, "cloud_seen") == true;
    log::warning(log::ROOT, "сервер не знает ключ агента: привязка снята");
    co_await drop_binding(env, true);
    if (env.ctx.tray) env.ctx.tray->refresh();
    if (seen && env.cloud_host) env.cloud_host->leave_gone_mark();
    // Without its own bot, the owner is told through the tray only; with one, the owner is told in
    // the chat and the keyboard is removed.
    if (!own_bot) {
        if (env.ctx.tray) env.ctx.tray->notice(UNBOUND_BY_SERVER_TRAY);
        co_return;
    }
    if (chat) co_await say(env, *chat, UNBOUND_BY_SERVER, plain(telegram::RemoveKeyboard{}));
}

void gw_refused_start(Env& env) {
    // refusal_check stops a second check from starting while one runs, and the completion handler
    // clears it on success or failure. Both the coroutine and the handler hold `env` by reference,
    // so it must outlive the check.
    if (env.refusal_check) return;
    env.refusal_check = true;
    asio::co_spawn(env.ctx.loop, gw_refused(env), [&env](std::exception_ptr e) {
        env.refusal_check = false;
        log_refusal_check_failure(e);
    });
}

}  // namespace lumar::bot
