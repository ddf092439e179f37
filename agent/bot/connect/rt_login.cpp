/*
 * Runs the RUTUBE login window from the bot. rt_login_start refuses when locked or busy, sets
 * rt_login_busy and spawns rt_login_run on the loop; run_ended clears the flag however the run
 * ends. The run finds a browser and runs the blocking platforms::login on long_workers, which
 * posts progress events back to the chat. It deletes the window profile when the phone lock is on,
 * then either hands the cookies to env.setup->finish or reports the outcome. Failed outcomes set a
 * settings-page word under platforms::RUTUBE, except a crash after the login was saved.
 */
#include "agent/bot/connect/rt_login.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/bot/connect/rt_texts.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/os/login_browser.hpp"
#include "agent/platforms/login_window.hpp"
#include "agent/platforms/rutube.hpp"

namespace lumar::bot {

namespace {

namespace fs = std::filesystem;
using platforms::LoginEvent;
using platforms::LoginResult;
using platforms::LoginStatus;
using platforms::RutubeCookies;


// A callback may have no chat id of its own. The chat of the button's message is tried next, then
// the user id.
std::int64_t chat_of(const telegram::Context& ctx) {
    if (std::int64_t chat = ctx.chat_id()) return chat;
    if (ctx.callback && ctx.callback->message) return ctx.callback->message->chat.id;
    return user_of(ctx);
}

// A lock that cannot be read counts as off, so the profile is kept.
bool lock_is_on(const app::AgentContext& ctx) {
    try {
        return ctx.agent && ctx.agent->lock().on();
    } catch (const std::exception&) {
        return false;
    }
}

// The window's profile holds a live RUTUBE session, which the phone lock does not guard.
void forget_profile_if_locked(const app::AgentContext* ctx) {
    if (!lock_is_on(*ctx)) return;
    std::error_code ignored;
    // Errors are ignored: a missing directory or a failed removal is not reported.
    fs::remove_all(ctx->home / platforms::PROFILE_DIR, ignored);
}

// Completion handler for co_spawn; a failure to send a progress message is dropped.
void said(std::exception_ptr, bool) {}

// Called on the login's worker thread: the message goes out from the loop.
void tell_event(Env* env, std::int64_t chat, LoginEvent event) {
    asio::co_spawn(env->ctx.loop, say(*env, chat, rt_event_text(event), plain()), said);
}

// Builds a new client for RUTUBE only. It throws when there is no agent or the built client is not
// a Rutube; rt_login_run treats that as a crashed window.
std::shared_ptr<platforms::Rutube> rutube_client(Env& env) {
    if (!env.ctx.agent) throw std::runtime_error("no agent");
    auto built = env.ctx.agent->build_platforms({platforms::RUTUBE});
    auto client = std::dynamic_pointer_cast<platforms::Rutube>(built[platforms::RUTUBE]);
    if (!client) throw std::runtime_error("no RUTUBE client");
    return client;
}

platforms::LoginOptions login_options(Env& env, std::int64_t chat, const fs::path& browser) {
    platforms::LoginOptions options{.home = env.ctx.home, .browser = browser};
    auto client = rutube_client(env);
    // The check closure owns a shared_ptr to the client, which keeps it alive while the worker
    // runs. The events closure holds env by pointer and the chat by value.
    options.check = [client](const RutubeCookies& cookies) { return client->cookies_alive(cookies.as_map()); };
    options.events = [env = &env, chat](LoginEvent event) { tell_event(env, chat, event); };
    return options;
}

std::function<void(std::exception_ptr)> run_ended(Env* env) {
    return [env](std::exception_ptr e) {
        // Cleared on every end, including an exception, so a failed run never blocks later starts.
        env->rt_login_busy = false;
        if (e) log::failure(log::ROOT, "вход RUTUBE в фоне упал", e);
    };
}

// Leaves the chat's RUTUBE setup or repair: the window's login has made it moot.
void leave_dialog(Env& env, std::int64_t chat, std::int64_t user) {
    auto& conversation = env.conversations.at(chat, user);
    const auto& data = conversation.data();
    // Only a RUTUBE setup or repair is cleared; a dialog about another platform is left alone.
    if (data.value("setup_platform", json()) == platforms::RUTUBE || data.value("fix_platform", json()) == platforms::RUTUBE) {
        conversation.clear();
    }
}

awaitable<void> hand_over(Env& env, std::int64_t chat, std::int64_t user, RutubeCookies cookies) {
    leave_dialog(env, chat, user);
    bool connected = false;
    bool broke = false;
    try {
        // A missing setup throws into the same handling as a failure inside finish.
        if (!env.setup) throw std::logic_error("no setup to finish");
        json record = {{"cookies", cookies.as_map()}};
        connected = co_await env.setup->finish(chat, platforms::RUTUBE, std::move(record));
    } catch (const std::exception& e) {
        log::error(log::ROOT, "вход RUTUBE получен, но подключение споткнулось: {}", error_kind(e));
        broke = true;
    }
    if (!broke) {
        // When finish returns without connecting, only the page word is set here.
        if (!connected) env.page_said[platforms::RUTUBE] = PAGE_RT_NOT_LIVE;
        co_return;
    }
    // A keyboard from rt_after_crash means the login was not saved, and only then is the page word
    // set.
    auto [text, keyboard] = rt_after_crash(env, cookies);
    if (keyboard) env.page_said[platforms::RUTUBE] = PAGE_RT_NOT_SAVED;
    telegram::Markup markup;
    if (keyboard) markup = *keyboard;
    std::string failure;
    try {
        // Sent through env.bot directly, so a failure is caught and logged rather than thrown.
        co_await env.bot.send_message(chat, std::move(text), plain(std::move(markup)));
    } catch (const std::exception& e) {
        failure = error_kind(e);
    }
    if (!failure.empty()) log::warning(log::ROOT, "и сказать об этом не вышло: {}", failure);
}

awaitable<void> rt_login_run(Env& env, std::int64_t chat, std::int64_t user) {
    auto browser = co_await on_worker(env.ctx.workers, os::find_login_browser);
    if (!browser) {
        env.page_said[platforms::RUTUBE] = PAGE_RT_NO_BROWSER;
        co_await say(env, chat, RT_NO_BROWSER, plain(rt_manual_kb()));
        co_return;
    }
    co_await say(env, chat, RT_OPENING, plain());
    LoginResult result;
    bool crashed = false;
    try {
        auto job = std::bind(platforms::login, login_options(env, chat, *browser));
        // platforms::login blocks until the window ends, so it runs on long_workers. login_options
        // is built inside the try, so a missing client also counts as a crash.
        result = co_await on_worker(env.ctx.long_workers, std::move(job));
    } catch (const std::exception& e) {
        log::error(log::ROOT, "окно входа RUTUBE упало: {}", error_kind(e));
        crashed = true;
    }
    if (crashed) {
        env.page_said[platforms::RUTUBE] = PAGE_RT_CRASH;
        co_await say(env, chat, RT_CRASH, plain(rt_login_kb(true, true)));
        co_return;
    }
    // Runs after every window that finished, successful or not, but not after the no-browser or
    // crash returns above.
    auto forget = std::bind(forget_profile_if_locked, &env.ctx);
    co_await on_worker(env.ctx.workers, std::move(forget));
    if (result.ok()) {
        co_await hand_over(env, chat, user, *result.cookies);
        co_return;
    }
    env.page_said[platforms::RUTUBE] = rt_page_outcome(result);
    // Without a browser only the manual way is offered; every other failure gets the login button
    // again.
    auto keyboard = result.status == LoginStatus::no_browser ? rt_manual_kb() : rt_login_kb(true, true);
    co_await say(env, chat, rt_outcome(result), plain(std::move(keyboard)));
}

}  // namespace

bool rt_login_running(Env& env) { return env.rt_login_busy.load(); }

awaitable<void> cb_rt_login(Env& env, telegram::Context& ctx) {
    std::string data = ctx.callback ? ctx.callback->data : std::string();
    std::int64_t chat = chat_of(ctx);
    // rtl:manual moves the conversation to setup_waiting for RUTUBE; merge keeps other data. In
    // shared mode the values are then asked through the sealed input. Other callback data does
    // nothing.
    if (data == "rtl:manual") {
        set_state(ctx.conversation, State::setup_waiting);
        ctx.conversation.merge({{"setup_platform", platforms::RUTUBE}});
        if (env.ctx.shared_mode()) {
            co_await reply(env, ctx, RUTUBE_MANUAL_SHARED, html());
            co_await seal_ask(env, chat, "rutube_manual", &ctx.conversation, "");
        } else {
            co_await reply(env, ctx, RUTUBE_MANUAL, html());
        }
    } else if (data == "rtl:go" && !env.ctx.cloud) {
        // Without a screen there is no window to open: a stale button does nothing.
        co_await rt_login_start(env, chat, user_of(ctx));
    }
}

awaitable<void> rt_login_start(Env& env, std::int64_t chat, std::int64_t user) {
    if (locked(env)) {
        co_await lock_refuse(env, chat, user);
        co_return;
    }
    if (rt_login_running(env)) {
        co_await say(env, chat, RT_ALREADY, plain());
        co_return;
    }
    // The old page word is forgotten before the run. busy is set before the spawn, so a second
    // press during the run gets RT_ALREADY.
    env.page_said.erase(platforms::RUTUBE);
    env.rt_login_busy = true;
    asio::co_spawn(env.ctx.loop, rt_login_run(env, chat, user), run_ended(&env));
}

void rt_forget_failures(const app::AgentContext& ctx) {
    std::error_code ignored;
    // A missing file is not an error here.
    fs::remove(ctx.home / "rutube_refresh.state", ignored);
}

std::pair<std::string, std::optional<telegram::InlineKeyboard>> rt_after_crash(Env& env, const RutubeCookies& cookies) {
    bool saved = false;
    try {
        auto record = env.ctx.agent ? env.ctx.agent->vault().get(platforms::RUTUBE) : std::nullopt;
        auto bound = env.ctx.agent ? env.ctx.agent->bound() : std::vector<std::string>{};
        json stored = record && record->is_object() ? record->value("cookies", json::object()) : json::object();
        json wanted = cookies.as_map();
        // Counts as saved only when RUTUBE is bound, the stored cookies are an object, and every
        // wanted cookie equals the stored one. Example: wanted {jwt:x, refreshToken:y} against
        // stored {jwt:x, refreshToken:z} is not saved; extra stored names do not matter.
        saved = std::find(bound.begin(), bound.end(), platforms::RUTUBE) != bound.end() && stored.is_object();
        for (const auto& [name, value] : wanted.items()) saved = saved && stored.value(name, json()) == value;
    } catch (const std::exception&) {
        // Any failure while reading counts as not saved, which offers the login button again.
        saved = false;
    }
    if (saved) return {RT_SAVED_AFTER_CRASH, std::nullopt};
    return {RT_NOT_SAVED_AFTER_CRASH, rt_login_kb(true, true)};
}

void rt_sweep(app::AgentContext& ctx) {
    try {
        if (platforms::sweep(ctx.home)) log::info(log::ROOT, "закрыл окно входа RUTUBE, брошенное прошлым запуском");
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "брошенное окно входа не проверил: {}", error_kind(e));
    }
    // Runs even when sweep threw, since that exception is caught above.
    forget_profile_if_locked(&ctx);
}

}  // namespace lumar::bot
