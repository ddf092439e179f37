/*
 * Drives the bot's Telegram side on the event loop. own_run connects once and polls until the
 * poller ends. _shared_run loops through four steps (wait for a pairing, connect, sync, poll) and
 * goes back to waiting when the binding is dropped. schedule_tell lets other threads reach the
 * owner: it checks for a stored owner chat, then posts a coroutine that sends there.
 */
#include "agent/core/bot_run.hpp"

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/people/pairing.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/telegram/route.hpp"

namespace lumar::core {

namespace {

void log_failure(std::exception_ptr e) {
    // This is the completion of each spawned tell, so only a real exception is logged; a message
    // skipped for lack of a chat passes silently.
    if (e) log::failure(log::ROOT, "сообщение хозяину сорвалось", e);
}

awaitable<void> tell(bot::Env& env, std::string text) {
    if (auto chat = bot::owner_chat(env)) co_await bot::say(env, *chat, std::move(text), bot::plain());
}

// Hands a text for the owner to the event loop; any thread.
void schedule_tell(bot::Env& env, const std::string& text, const char* nobody_line, std::size_t head) {
    // With no owner chat number stored the text is only logged, cut to `head` (80 from OwnerLine,
    // 120 for RUTUBE).
    if (!bot::whole_number(bot::meta(env, "owner_chat"))) {
        log::warning(log::ROOT, fmt::runtime(nobody_line), utf8::cut(text, head));
        return;
    }
    try {
        // The text is copied because the caller's string may be gone before the loop runs the
        // handler; env is held by reference and must outlive it.
        asio::post(env.ctx.loop, [&env, text] { asio::co_spawn(env.ctx.loop, tell(env, text), log_failure); });
    } catch (const std::exception&) {
        log::warning(log::ROOT, "не смог сказать хозяину");
    }
}

// Made outside the coroutine: GCC 12 frees a capturing lambda made inside a coroutine
// body twice once it is handed on.
std::function<void()> setter_of(AsyncEvent& event) {
    return [&event] { event.set(); };
}

}  // namespace

awaitable<void> _after_connect(bot::Env& env) {
    if (const auto& me = env.bot.me(); me && !me->username.empty()) {
        try {
            co_await bot::set_meta(env, "bot_username", me->username);
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "имя бота не узнал: {}", error_kind(e));
        }
    } else {
        log::warning(log::ROOT, "имя бота не узнал: {}", "нет ответа getMe");
    }
}

awaitable<void> own_run(bot::Env& env, telegram::Poller& poller) {
    co_await env.ctx.route->connect(env.bot);
    co_await _after_connect(env);
    log::info(log::ROOT, "бот на связи, слушаю чат");
    co_await poller.run();
}

awaitable<void> _shared_run(bot::Env& env, telegram::Poller& poller) {
    auto& route = *env.ctx.route;
    for (;;) {
        if (env.ctx.agent_key().empty()) {
            log::info(log::ROOT, "ключа агента нет: жду код привязки на странице настройки");
            if (env.ctx.tray) env.ctx.tray->refresh();
            if (env.host) env.host->show_settings_once();
            co_await route.wait_paired();
            if (env.ctx.tray) env.ctx.tray->refresh();
        }
        co_await route.connect(env.bot);
        // The key can vanish while connect waits, for example when an unbinding arrives meanwhile;
        // the loop then starts over at the pairing wait.
        if (env.ctx.agent_key().empty()) continue;
        co_await _after_connect(env);
        co_await bot::people_sync(env);
        bot::seal_resume(env);
        AsyncEvent gone(env.ctx.loop.get_executor());
        env.binding_gone = setter_of(gone);
        // Rechecked after the setter is installed: an unbinding before this point signalled
        // nobody, so polling would start with no binding.
        if (env.ctx.agent_key().empty()) {
            env.binding_gone = nullptr;
            continue;
        }
        log::info(log::ROOT, "общий бот на связи, слушаю чат");
        // Index 0 means the poller ended on its own, which ends the run; index 1 means `gone`
        // fired first.
        auto ended = co_await (poller.run() || gone.wait());
        env.binding_gone = nullptr;
        if (ended.index() == 0) co_return;
        // The binding is gone: polling stopped with the race; the relay and everything
        // else run on while the agent waits for a new pairing.
        log::info(log::ROOT, "привязка снята: чат больше не слушаю");
        route.rebind();
    }
}

void OwnerLine::tell(const std::string& text) { schedule_tell(env_, text, "сказать хозяину нечем (не привязан): {}", 80); }

void _wire_rutube_alerts(bot::Env& env) {
    env.ctx.rutube_notify = [&env](const std::string& text) {
        schedule_tell(env, text, "RUTUBE зовёт хозяина, а он неизвестен: {}", 120);
    };
}

}  // namespace lumar::core
