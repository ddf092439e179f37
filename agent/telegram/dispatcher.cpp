/*
 * Routes updates to handlers while keeping each (chat, person) pair's updates in order. feed
 * appends an update to that pair's queue and spawns a drain coroutine only when the queue was
 * empty; drain handles the front, pops it only afterwards, and removes the queue once empty, so a
 * non-empty queue means a drain is running. route picks the handler, builds the context with the
 * pair's conversation, and logs rather than throws a handler's failure.
 */
#include "agent/telegram/dispatcher.hpp"

#include "agent/base/text.hpp"
#include "agent/base/log.hpp"

#include <cctype>

namespace lumar::telegram {

namespace {

constexpr std::string_view LOG = "lumar.tg";

}  // namespace

std::optional<User> Context::user() const {
    // A press is credited to the presser, even though its message may have been sent by the bot.
    if (callback) return callback->from;
    if (message) return message->from;
    return std::nullopt;
}

Handler guarded(Guard guard, Handler handler) {
    return [guard = std::move(guard), handler = std::move(handler)](Context& ctx) -> awaitable<void> {
        // When the guard says no, the handler never runs.
        if (co_await guard(ctx)) co_await handler(ctx);
    };
}

namespace filters {

Filter command(std::string name) {
    // Example: command("start") and command("/start") both match "/start".
    if (!name.starts_with("/")) name = "/" + name;
    return [name](const Context& ctx) {
        if (!ctx.message || ctx.message->command() != name) return false;
        // In a group "/start@other_bot" is meant for another bot.
        auto word = ctx.message->text.substr(0, ctx.message->text.find_first_of(" \n"));
        auto at = word.find('@');
        // Without an "@", or before get_me has told the bot its name, the command is accepted.
        if (at == std::string::npos || !ctx.bot.me()) return true;
        return text::ascii_lower(word.substr(at + 1)) == text::ascii_lower(ctx.bot.me()->username);
    };
}

Filter text_is(std::string text) {
    return [text](const Context& ctx) { return ctx.message && ctx.message->text == text; };
}

Filter in_state(std::string state) {
    return [state](const Context& ctx) { return ctx.conversation.state() == state; };
}

Filter plain_text() {
    return [](const Context& ctx) { return ctx.message && !ctx.message->text.empty() && ctx.message->text[0] != '/'; };
}

Filter both(Filter a, Filter b) {
    return [a, b](const Context& ctx) { return a(ctx) && b(ctx); };
}

}  // namespace filters

Dispatcher::Dispatcher(asio::any_io_executor loop, Bot& bot) : loop_(loop), bot_(bot) {}

void Dispatcher::on_message(Filter filter, Handler handler) {
    messages_.push_back({std::move(filter), std::move(handler)});
}

void Dispatcher::on_callback(std::string data, Handler handler) {
    callbacks_.push_back({std::move(data), false, std::move(handler)});
}

void Dispatcher::on_callback_prefix(std::string prefix, Handler handler) {
    callbacks_.push_back({std::move(prefix), true, std::move(handler)});
}

namespace {

// Whose turn an update waits for: the person in the chat.
std::pair<std::int64_t, std::int64_t> person_of(const Update& update) {
    if (update.callback_query) {
        const auto& cb = *update.callback_query;
        // A press that carries no message uses the presser's id as its chat.
        return {cb.message ? cb.message->chat.id : cb.from.id, cb.from.id};
    }
    // A message with no sender counts as person 0 in its chat; updates of other kinds share the
    // key (0, 0).
    if (update.message) return {update.message->chat.id, update.message->from ? update.message->from->id : 0};
    return {0, 0};
}

}  // namespace

void Dispatcher::feed(Update update) {
    auto person = person_of(update);
    auto& waiting = waiting_[person];
    waiting.push_back(std::move(update));
    // Someone's update is running: it takes this one next, in order.
    if (waiting.size() > 1) return;
    // running_ rises once per drain and drops in that drain's completion handler.
    ++running_;
    asio::co_spawn(loop_, drain(person), [this](std::exception_ptr e) {
        --running_;
        if (e) log::failure(LOG, "обработка обновления сорвалась", e);
    });
}

awaitable<void> Dispatcher::drain(std::pair<std::int64_t, std::int64_t> person) {
    for (;;) {
        // A copy: the front stays queued while it runs, so feed sees the pair as busy.
        Update update = waiting_[person].front();
        co_await handle(std::move(update));
        auto& waiting = waiting_[person];
        waiting.pop_front();
        if (waiting.empty()) {
            // Erasing the empty queue lets the next update of this pair start a new drain.
            waiting_.erase(person);
            co_return;
        }
    }
}

awaitable<void> Dispatcher::handle(Update update) {
    // Updates that are neither a message nor a press are dropped without a handler.
    if (!update.callback_query && !update.message) co_return;
    co_await route(update);
}

awaitable<void> Dispatcher::route(Update& update) {
    const Message* message = nullptr;
    const CallbackQuery* callback = nullptr;
    std::int64_t user_id = 0;
    if (update.callback_query) {
        callback = &*update.callback_query;
        if (callback->message) message = &*callback->message;
        user_id = callback->from.id;
    } else {
        message = &*update.message;
        if (message->from) user_id = message->from->id;
    }
    // The conversation key matches person_of: the chat of the message when there is one, else the
    // presser's id.
    Context ctx{bot_, update, message, callback, conversations_.at(message ? message->chat.id : user_id, user_id)};

    const Handler* chosen = nullptr;
    if (callback) {
        for (const auto& route : callbacks_) {
            // Callback routes are tried in the order added; the first exact or prefix match wins.
            if (route.prefix ? callback->data.starts_with(route.data) : callback->data == route.data) {
                chosen = &route.handler;
                break;
            }
        }
    } else {
        try {
            for (const auto& route : messages_) {
                if (route.filter(ctx)) {
                    chosen = &route.handler;
                    break;
                }
            }
        } catch (...) {
            // A filter is the first half of its handler: it fails the same way.
            log::failure(LOG, "обработчик сообщения упал", std::current_exception());
            co_return;
        }
    }
    if (!chosen) {
        // A press nobody takes must still stop the button's spinner.
        if (callback) co_await answer_quietly(bot_, callback->id);
        co_return;
    }
    try {
        co_await (*chosen)(ctx);
    } catch (...) {
        log::failure(LOG, callback ? "обработчик кнопки упал" : "обработчик сообщения упал", std::current_exception());
    }
}

awaitable<void> answer_quietly(Bot& bot, std::string callback_id) {
    try {
        co_await bot.answer_callback_query(std::move(callback_id));
    } catch (const std::exception&) {
        // An old press (Telegram forgets them after a while) or a network hiccup.
    }
}

}  // namespace lumar::telegram
