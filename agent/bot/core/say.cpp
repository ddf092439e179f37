#include "agent/bot/core/say.hpp"

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"

namespace lumar::bot {

telegram::SendOptions plain(telegram::Markup markup) {
    return {.parse_mode = telegram::ParseMode::none, .markup = std::move(markup)};
}

telegram::SendOptions html(telegram::Markup markup) {
    return {.parse_mode = telegram::ParseMode::html, .markup = std::move(markup)};
}

awaitable<void> reply(Env& env, telegram::Context& ctx, std::string text, telegram::SendOptions options) {
    std::int64_t chat = ctx.chat_id();
    if (chat == 0) {
        if (auto user = ctx.user()) chat = user->id;
    }
    co_await env.bot.send_message(chat, std::move(text), std::move(options));
}

awaitable<bool> say(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options,
                    std::chrono::milliseconds timeout) {
    // No chat to say it in (no owner known yet): nothing to send.
    if (chat == 0) co_return false;
    std::string head = utf8::cut(text, 60);
    options.timeout = timeout;
    try {
        auto sent = co_await with_timeout(env.bot.send_message(chat, std::move(text), std::move(options)), timeout);
        if (sent) co_return true;
        log::warning(log::ROOT, "хозяину не ушло ({}): {}", "timeout", head);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "хозяину не ушло ({}): {}", error_kind(e), head);
    }
    co_return false;
}

awaitable<void> delete_quietly(Env& env, telegram::Context& ctx) {
    try {
        co_await env.bot.delete_message(ctx.chat_id(), ctx.message->message_id);
    } catch (const std::exception&) {
        // Nothing to tell: the values are used either way.
    }
}

void refresh_tray(Env& env) {
    if (env.ctx.tray) env.ctx.tray->refresh();
}

}  // namespace lumar::bot
