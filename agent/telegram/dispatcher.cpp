#include "agent/telegram/dispatcher.hpp"

#include "agent/base/log.hpp"

#include <cctype>

namespace lumar::telegram {

namespace {

constexpr std::string_view LOG = "lumar.tg";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<User> Context::user() const {
    if (callback) return callback->from;
    if (message) return message->from;
    return std::nullopt;
}

Handler guarded(Guard guard, Handler handler) {
    return [guard = std::move(guard), handler = std::move(handler)](Context& ctx) -> awaitable<void> {
        if (co_await guard(ctx)) co_await handler(ctx);
    };
}

namespace filters {

Filter command(std::string name) {
    if (!name.starts_with("/")) name = "/" + name;
    return [name](const Context& ctx) {
        if (!ctx.message || ctx.message->command() != name) return false;
        // In a group "/start@other_bot" is meant for another bot.
        auto word = ctx.message->text.substr(0, ctx.message->text.find_first_of(" \n"));
        auto at = word.find('@');
        if (at == std::string::npos || !ctx.bot.me()) return true;
        return lower(word.substr(at + 1)) == lower(ctx.bot.me()->username);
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

void Dispatcher::feed(Update update) {
    ++running_;
    asio::co_spawn(loop_, handle(std::move(update)), [this](std::exception_ptr e) {
        --running_;
        if (e) log::failure(LOG, "обработка обновления сорвалась", e);
    });
}

awaitable<void> Dispatcher::handle(Update update) {
    QueueKey key{0, 0};
    if (update.callback_query) {
        const auto& cb = *update.callback_query;
        key = {cb.message ? cb.message->chat.id : cb.from.id, cb.from.id};
    } else if (update.message) {
        key = {update.message->chat.id, update.message->from ? update.message->from->id : 0};
    } else {
        co_return;
    }
    auto& slot = queues_[key];
    if (!slot) slot = std::make_shared<Queue>(loop_);
    auto queue = slot;
    ++queue->users;
    std::exception_ptr failure;
    {
        auto turn = co_await queue->mutex.lock();
        try {
            co_await route(update);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (--queue->users == 0) queues_.erase(key);
    if (failure) std::rethrow_exception(failure);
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
    Context ctx{bot_, update, message, callback, conversations_.at(message ? message->chat.id : user_id, user_id)};

    const Handler* chosen = nullptr;
    if (callback) {
        for (const auto& route : callbacks_) {
            if (route.prefix ? callback->data.starts_with(route.data) : callback->data == route.data) {
                chosen = &route.handler;
                break;
            }
        }
    } else {
        for (const auto& route : messages_) {
            if (route.filter(ctx)) {
                chosen = &route.handler;
                break;
            }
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
