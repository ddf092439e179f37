/*
 * Wires the bot's handlers into a test harness. The constructor connects the link to the fake
 * Telegram, then builds the context, the agent in a temporary home, the handler environment, the
 * keyboard middleware and the rooms. send and press build JSON updates with rising update ids and
 * run the dispatcher on the link's io until the handler and its long tasks end. sent reads back
 * the fake's recorded sendMessage calls, parsing fields that arrived as JSON strings.
 */
#include "tests/bot/bot_world.hpp"

#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/table.hpp"
#include "tests/telegram/html_check.hpp"

namespace lumar::testing {

using nlohmann::json;

// Tags are stripped only when the message went with the HTML parse mode.
std::string Sent::visible() const { return html ? html_visible(text) : text; }

std::vector<std::vector<std::string>> Sent::keyboard() const {
    std::vector<std::vector<std::string>> rows;
    if (!markup.is_object() || !markup.contains("keyboard")) return rows;
    for (const auto& row : markup["keyboard"]) {
        std::vector<std::string> texts;
        // A button may be an object with "text" or a bare string; both yield its text.
        for (const auto& button : row) texts.push_back(button.is_object() ? button.value("text", "") : button.get<std::string>());
        rows.push_back(std::move(texts));
    }
    return rows;
}

// Members are initialised in declaration order (telegram, dir, link, ctx, dispatcher), so
// telegram.token(), dir and link.io are ready when used here.
BotWorld::BotWorld(bool own_bot, bool cloud)
    : link(telegram::RouteOptions{.token = telegram.token(), .server = "http://127.0.0.1:1", .override_text = telegram.base()}),
      ctx(link.io, dir / "home", cloud),
      dispatcher(link.io.get_executor(), *link.bot) {
    ctx.own_bot = own_bot;
    ctx.server_url = "https://lumar.invalid";
    ctx.agent = std::make_unique<app::Agent>(ctx.home, app::AgentOptions{.run_dir = dir / "run"});
    ctx.route = link.route.get();
    ctx.bot = link.bot.get();
    // env is built only after ctx is filled in, and the middleware and rooms need env.
    env = std::make_unique<bot::Env>(ctx, *link.bot, dispatcher.conversations());
    link.bot->add_middleware(bot::fresh_keyboard(*env));
    rooms = std::make_unique<bot::Rooms>(dispatcher, *env);
}

// The worker pools are joined before the members are destroyed, so no queued work runs against a
// destroyed context or link.
BotWorld::~BotWorld() {
    ctx.workers.join();
    ctx.long_workers.join();
}

void BotWorld::pair(std::int64_t owner, std::vector<std::int64_t> helpers) {
    set_meta("agent_key", "ak-test");
    set_meta("owner_id", owner);
    set_meta("owner_chat", owner);
    set_meta("helpers", helpers);
}

void BotWorld::set_meta(const std::string& key, const json& value) { ctx.agent->vault().set_meta(key, value); }

json BotWorld::meta(const std::string& key) { return ctx.agent->vault().get_meta(key); }

void BotWorld::bind(const std::vector<std::string>& platforms) {
    for (const auto& name : platforms) {
        if (name == "vk") ctx.agent->vault().put("vk", {{"mode", "key"}, {"rtmp_url", "rtmp://vk.invalid/live"}, {"stream_key", "k"}});
        if (name == "rutube") ctx.agent->vault().put("rutube", {{"cookies", json::object()}});
        if (name == "youtube") ctx.agent->vault().put("youtube", {{"token", json::object()}});
    }
    ctx.agent->refresh();
}

telegram::Update BotWorld::numbered(json update) {
    // Post-increment: the first update gets id 1, the next 2.
    update["update_id"] = next_update_++;
    return telegram::parse_update(update);
}

void BotWorld::handle(telegram::Update update) {
    // The whole handling, long tasks included, must end within 20 s.
    link.run(
        [&]() -> awaitable<void> {
            co_await dispatcher.handle(update);
            // Long work the handler handed to a task of its own ends within the same call.
            while (env->long_tasks > 0) co_await sleep_for(std::chrono::milliseconds(5));
        },
        std::chrono::seconds(20));
}

telegram::Update BotWorld::message(std::int64_t user, const json& fields, std::int64_t chat) {
    // A chat of 0 means the user's private chat; a positive id is typed private, a negative one
    // group.
    if (chat == 0) chat = user;
    // The message id is kept apart from the update id: with next_update_ at 1 it is 101.
    json message = {{"message_id", next_update_ + 100},
                    {"date", 1800000000},
                    {"chat", {{"id", chat}, {"type", chat > 0 ? "private" : "group"}}},
                    {"from", {{"id", user}, {"is_bot", false}, {"first_name", "Тест"}}}};
    message.update(fields);
    return numbered({{"message", message}});
}

telegram::Update BotWorld::button(std::int64_t user, const std::string& data, std::int64_t chat) {
    if (chat == 0) chat = user;
    // The callback id follows the update number; the pressed message is always id 7.
    return numbered({{"callback_query",
                      {{"id", "cb" + std::to_string(next_update_)},
                       {"from", {{"id", user}, {"is_bot", false}, {"first_name", "Тест"}}},
                       {"data", data},
                       {"message",
                        {{"message_id", 7},
                         {"date", 1800000000},
                         {"chat", {{"id", chat}, {"type", chat > 0 ? "private" : "group"}}},
                         {"text", "кнопки"}}}}}});
}

void BotWorld::send(std::int64_t user, const std::string& text, std::int64_t chat) {
    handle(message(user, {{"text", text}}, chat));
}

void BotWorld::press(std::int64_t user, const std::string& data, std::int64_t chat) {
    handle(button(user, data, chat));
}

std::vector<Sent> BotWorld::sent() const {
    std::vector<Sent> out;
    for (const auto& r : telegram.seen("sendMessage")) {
        Sent s;
        // Missing fields give null. A field sent as a JSON string is parsed, so chat_id "1001"
        // becomes the number 1001, and text that is not JSON stays a string.
        auto field = [&r](const char* name) -> json {
            auto it = r.fields.find(name);
            if (it == r.fields.end()) return nullptr;
            if (!it->is_string()) return *it;
            auto parsed = json::parse(it->get<std::string>(), nullptr, false);
            return parsed.is_discarded() ? *it : parsed;
        };
        auto chat = field("chat_id");
        // A chat id that is not a number is recorded as 0.
        s.chat = chat.is_number() ? chat.get<std::int64_t>() : 0;
        s.text = r.fields.value("text", "");
        s.html = r.fields.value("parse_mode", "") == "HTML";
        s.markup = field("reply_markup");
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace lumar::testing
