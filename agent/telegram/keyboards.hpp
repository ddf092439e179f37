// Reply and inline keyboards and their Bot API JSON: a persistent resized reply
// keyboard, its removal, and inline buttons carrying callback data, an address or a
// web app. Pure values, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

namespace lumar::telegram {

struct InlineButton {
    std::string text{};
    std::string callback_data{};
    std::string url{};
    std::string web_app{};

    static InlineButton callback(std::string text, std::string data);
    static InlineButton link(std::string text, std::string url);
    static InlineButton app(std::string text, std::string url);
};

struct InlineKeyboard {
    std::vector<std::vector<InlineButton>> rows{};
};

// Shown permanently under the chat (never folded into an icon) and resized.
struct ReplyKeyboard {
    std::vector<std::vector<std::string>> rows{};
    bool persistent = true;
    bool resize = true;
};

struct RemoveKeyboard {};

using Markup = std::variant<std::monostate, ReplyKeyboard, InlineKeyboard, RemoveKeyboard>;

// The reply_markup object; null for no markup. Throws BadRequest for callback data
// that Telegram would refuse.
nlohmann::json markup_json(const Markup& markup);

}  // namespace lumar::telegram
