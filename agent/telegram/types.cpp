/*
 * Turns Telegram's JSON into the plain structs. Integer fields read through int_of fall back to
 * zero, and nested message, user, document and callback objects are parsed only when present as
 * objects. parse_update builds its message and callback query through parse_message and
 * parse_user. Message also splits a leading slash command from its arguments.
 */
#include "agent/telegram/types.hpp"

#include "agent/base/json.hpp"

namespace lumar::telegram {

namespace {

// Zero for a non-object, a missing key or a value that is not an integer, so a float or string id
// reads as zero.
std::int64_t int_of(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return 0;
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::string Message::command() const {
    // Example: "/start@our_bot hi" is cut at the first space or newline to "/start@our_bot", then
    // at '@' to "/start".
    if (text.empty() || text[0] != '/') return {};
    auto word = text.substr(0, text.find_first_of(" \n"));
    return word.substr(0, word.find('@'));
}

std::string Message::command_args() const {
    if (command().empty()) return {};
    // Arguments begin after the first space or newline, so "/start\nabc" gives "abc" and a bare
    // "/start" gives empty.
    auto space = text.find_first_of(" \n");
    return space == std::string::npos ? std::string() : text.substr(space + 1);
}

User parse_user(const nlohmann::json& j) {
    return {.id = int_of(j, "id"),
            .is_bot = json::flag(j, "is_bot"),
            .first_name = json::str(j, "first_name"),
            .username = json::str(j, "username")};
}

Message parse_message(const nlohmann::json& j) {
    Message m;
    // The whole JSON is kept, so fields not parsed here stay reachable.
    m.raw = j;
    m.message_id = int_of(j, "message_id");
    // chat is taken without an object check; for a non-object, int_of gives id zero.
    if (j.contains("chat")) {
        const auto& c = j["chat"];
        m.chat = {.id = int_of(c, "id"), .type = json::str(c, "type"), .title = json::str(c, "title")};
    }
    if (j.contains("from") && j["from"].is_object()) m.from = parse_user(j["from"]);
    m.text = json::str(j, "text");
    m.caption = json::str(j, "caption");
    // Every photo size is kept, in the order Telegram sent them.
    if (j.contains("photo") && j["photo"].is_array()) {
        for (const auto& p : j["photo"]) {
            m.photo.push_back({.file_id = json::str(p, "file_id"),
                               .width = static_cast<int>(int_of(p, "width")),
                               .height = static_cast<int>(int_of(p, "height")),
                               .file_size = int_of(p, "file_size")});
        }
    }
    if (j.contains("document") && j["document"].is_object()) {
        const auto& d = j["document"];
        m.document = Document{.file_id = json::str(d, "file_id"),
                              .file_name = json::str(d, "file_name"),
                              .mime_type = json::str(d, "mime_type"),
                              .file_size = int_of(d, "file_size")};
    }
    return m;
}

Update parse_update(const nlohmann::json& j) {
    Update u;
    u.update_id = int_of(j, "update_id");
    if (j.contains("message") && j["message"].is_object()) u.message = parse_message(j["message"]);
    if (j.contains("callback_query") && j["callback_query"].is_object()) {
        const auto& q = j["callback_query"];
        // A missing from is read as an empty object, so the user's id is zero.
        CallbackQuery cb{.id = json::str(q, "id"), .from = parse_user(q.value("from", nlohmann::json::object())),
                         .data = json::str(q, "data")};
        if (q.contains("message") && q["message"].is_object()) cb.message = parse_message(q["message"]);
        u.callback_query = std::move(cb);
    }
    return u;
}

File parse_file(const nlohmann::json& j) {
    return {.file_id = json::str(j, "file_id"), .file_path = json::str(j, "file_path"), .file_size = int_of(j, "file_size")};
}

}  // namespace lumar::telegram
