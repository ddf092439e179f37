/*
 * Sends the bot's messages with the error handling each caller needs. reply answers the current
 * update, and say talks to a chat under a timeout and reports whether the message counts as sent.
 * LoopTrouble throttles repeated failure warnings from a loop that calls say.
 */
#include "agent/bot/core/say.hpp"

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/net/error.hpp"
#include "agent/telegram/errors.hpp"

namespace lumar::bot {

namespace {

constexpr std::chrono::seconds FLICKER_QUIET{60};

}  // namespace

// A new trouble is logged unless the last log was under FLICKER_QUIET (60 s) ago; an ongoing one
// is logged at most once per TROUBLE_REPEAT.
void LoopTrouble::failed(MonoTime now, std::string_view why) {
    bool fresh = !since_;
    if (fresh) since_ = now;
    if (logged_ && now - *logged_ < (fresh ? std::chrono::seconds(FLICKER_QUIET) : TROUBLE_REPEAT)) return;
    logged_ = now;
    log::warning(log::ROOT, fmt::runtime(line_), why);
}

// A timeout may strike after Telegram already took the message, so such errors count as possibly
// delivered.
bool maybe_delivered(const std::exception& e) {
    if (dynamic_cast<const telegram::TimedOut*>(&e)) return true;
    auto* net = dynamic_cast<const net::Error*>(&e);
    return net && net->failure() == net::Failure::timeout;
}

telegram::SendOptions plain(telegram::Markup markup) {
    return {.parse_mode = telegram::ParseMode::none, .markup = std::move(markup)};
}

telegram::SendOptions html(telegram::Markup markup) {
    return {.parse_mode = telegram::ParseMode::html, .markup = std::move(markup)};
}

awaitable<void> reply(Env& env, telegram::Context& ctx, std::string text, telegram::SendOptions options) {
    std::int64_t chat = ctx.chat_id();
    // Updates without a chat fall back to the user's id, which is the private chat with that
    // person.
    if (chat == 0) {
        if (auto user = ctx.user()) chat = user->id;
    }
    co_await env.bot.send_message(chat, std::move(text), std::move(options));
}

awaitable<bool> say(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options,
                    std::chrono::milliseconds timeout, LoopTrouble* trouble) {
    // No chat to say it in (no owner known yet): nothing to send.
    if (chat == 0) co_return false;
    // Cut before text is moved into the send, for the log lines below.
    std::string head = utf8::cut(text, 60);
    options.timeout = timeout;
    std::string refused;
    try {
        auto sent = co_await with_timeout(env.bot.send_message(chat, std::move(text), std::move(options)), timeout);
        // An empty result means with_timeout ran out; like a timeout error, it counts as said, so
        // a slow answer is not sent twice. trouble hears passed only on a confirmed send.
        if (sent) {
            if (trouble) trouble->passed();
            co_return true;
        }
        log::warning(log::ROOT, "хозяину: Телеграм не ответил вовремя ({}), считаю сказанным: {}", "timeout", head);
        co_return true;
    } catch (const std::exception& e) {
        if (maybe_delivered(e)) {
            log::warning(log::ROOT, "хозяину: Телеграм не ответил вовремя ({}), считаю сказанным: {}", error_kind(e),
                         head);
            co_return true;
        }
        refused = error_kind(e);
    }
    if (trouble) {
        trouble->failed(env.clock->mono(), fmt::format("({}): {}", refused, head));
    } else {
        log::warning(log::ROOT, "хозяину не ушло ({}): {}", refused, head);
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
