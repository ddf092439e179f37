// Routes each incoming update to its handler: messages through an ordered list of
// filters, button presses by exact data or prefix, guards in front of handlers. Each
// update runs in its own coroutine on the event loop, one after another for the same
// person in the same chat (a double press never runs twice at once), different people
// side by side. A press that no handler takes is still answered. Owns the conversations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/telegram/bot.hpp"
#include "agent/telegram/conversation.hpp"
#include "agent/telegram/types.hpp"

namespace lumar::telegram {

// What a handler gets: the bot, the update, and the conversation of the person in
// that chat. For a button press `message` is the message that carries the button.
struct Context {
    Bot& bot;
    const Update& update;
    const Message* message;
    const CallbackQuery* callback;
    Conversation& conversation;

    std::int64_t chat_id() const { return message ? message->chat.id : 0; }
    // The person who wrote or pressed.
    std::optional<User> user() const;
};

using Handler = std::function<awaitable<void>(Context&)>;
using Filter = std::function<bool(const Context&)>;
// Decides before a handler whether it runs; a guard that says no has already answered.
using Guard = std::function<awaitable<bool>(Context&)>;

// Answers a button press, ignoring every failure: the spinner stops or it does not.
awaitable<void> answer_quietly(Bot& bot, std::string callback_id);

// The handler behind a guard.
Handler guarded(Guard guard, Handler handler);

namespace filters {
// "/name", alone or with arguments or "@bot".
Filter command(std::string name);
Filter text_is(std::string text);
Filter in_state(std::string state);
// Any text that does not begin with "/".
Filter plain_text();
Filter both(Filter a, Filter b);
}  // namespace filters

class Dispatcher {
public:
    Dispatcher(asio::any_io_executor loop, Bot& bot);

    // Message routes are tried in the order they were added; the first match handles.
    void on_message(Filter filter, Handler handler);
    void on_callback(std::string data, Handler handler);
    void on_callback_prefix(std::string prefix, Handler handler);

    // Starts handling the update in a coroutine of its own and returns at once.
    void feed(Update update);
    // Handles one update to its end; a handler's failure is logged, not thrown.
    awaitable<void> handle(Update update);
    // Handlers still running.
    int running() const { return running_; }

    ConversationStore& conversations() { return conversations_; }
    Bot& bot() { return bot_; }

private:
    struct CallbackRoute {
        std::string data;
        bool prefix;
        Handler handler;
    };
    struct MessageRoute {
        Filter filter;
        Handler handler;
    };

    // One queue per (chat, person), alive while an update of theirs waits or runs.
    struct Queue {
        explicit Queue(asio::any_io_executor ex) : mutex(ex) {}
        AsyncMutex mutex;
        int users = 0;
    };
    using QueueKey = std::pair<std::int64_t, std::int64_t>;

    awaitable<void> route(Update& update);

    asio::any_io_executor loop_;
    Bot& bot_;
    std::map<QueueKey, std::shared_ptr<Queue>> queues_;
    std::vector<MessageRoute> messages_;
    std::vector<CallbackRoute> callbacks_;
    ConversationStore conversations_;
    int running_ = 0;
};

}  // namespace lumar::telegram
