// The Bot API objects the agent reads: users, chats, messages with their pictures and
// files, button presses, updates and files, parsed from Telegram's JSON (missing
// fields stay empty). Pure values, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumar::telegram {

struct User {
    std::int64_t id = 0;
    bool is_bot = false;
    std::string first_name{};
    std::string username{};
};

struct Chat {
    std::int64_t id = 0;
    std::string type{};
    std::string title{};
};

struct PhotoSize {
    std::string file_id{};
    int width = 0;
    int height = 0;
    std::int64_t file_size = 0;
};

struct Document {
    std::string file_id{};
    std::string file_name{};
    std::string mime_type{};
    std::int64_t file_size = 0;
};

struct Message {
    std::int64_t message_id = 0;
    Chat chat{};
    std::optional<User> from{};
    std::string text{};
    std::string caption{};
    std::vector<PhotoSize> photo{};
    std::optional<Document> document{};
    nlohmann::json raw{};

    // "/start" of "/start@our_bot args"; empty when the text is not a command.
    std::string command() const;
    // The text after the command and one space.
    std::string command_args() const;
};

struct CallbackQuery {
    std::string id{};
    User from{};
    std::string data{};
    std::optional<Message> message{};
};

struct Update {
    std::int64_t update_id = 0;
    std::optional<Message> message{};
    std::optional<CallbackQuery> callback_query{};
};

struct File {
    std::string file_id{};
    std::string file_path{};
    std::int64_t file_size = 0;
};

User parse_user(const nlohmann::json& j);
Message parse_message(const nlohmann::json& j);
Update parse_update(const nlohmann::json& j);
File parse_file(const nlohmann::json& j);

}  // namespace lumar::telegram
