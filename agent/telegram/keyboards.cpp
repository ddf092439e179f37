/*
 * Turns the keyboard variants into the reply_markup JSON that the Bot API takes. A visitor picks
 * the JSON shape for each alternative of Markup, and each inline button is written with one action
 * field. The three InlineButton makers fill the text and one action field. button_json picks the
 * action by checking url first, then web_app, and otherwise falls back to callback data, which it
 * checks and so can throw BadRequest.
 */
#include "agent/telegram/keyboards.hpp"

#include "agent/telegram/request.hpp"

namespace lumar::telegram {

InlineButton InlineButton::callback(std::string text, std::string data) {
    return {.text = std::move(text), .callback_data = std::move(data)};
}

InlineButton InlineButton::link(std::string text, std::string url) {
    return {.text = std::move(text), .url = std::move(url)};
}

InlineButton InlineButton::app(std::string text, std::string url) {
    return {.text = std::move(text), .web_app = std::move(url)};
}

namespace {

// Order decides the action: a button with both url and callback_data set goes out as a link, and
// its data is dropped unchecked. A button with all three empty reaches check_callback_data and
// throws, because its data is empty.
nlohmann::json button_json(const InlineButton& button) {
    nlohmann::json out = {{"text", button.text}};
    if (!button.url.empty()) {
        out["url"] = button.url;
    } else if (!button.web_app.empty()) {
        out["web_app"] = {{"url", button.web_app}};
    } else {
        check_callback_data(button.callback_data);
        out["callback_data"] = button.callback_data;
    }
    return out;
}

struct ToJson {
    // The empty alternative becomes JSON null, the value the header gives for no markup.
    nlohmann::json operator()(std::monostate) const { return nullptr; }
    nlohmann::json operator()(const RemoveKeyboard&) const { return {{"remove_keyboard", true}}; }
    nlohmann::json operator()(const ReplyKeyboard& kb) const {
        auto rows = nlohmann::json::array();
        for (const auto& row : kb.rows) {
            auto line = nlohmann::json::array();
            for (const auto& text : row) line.push_back({{"text", text}});
            rows.push_back(std::move(line));
        }
        return {{"keyboard", rows}, {"is_persistent", kb.persistent}, {"resize_keyboard", kb.resize}};
    }
    nlohmann::json operator()(const InlineKeyboard& kb) const {
        auto rows = nlohmann::json::array();
        for (const auto& row : kb.rows) {
            auto line = nlohmann::json::array();
            for (const auto& button : row) line.push_back(button_json(button));
            rows.push_back(std::move(line));
        }
        return {{"inline_keyboard", rows}};
    }
};

}  // namespace

nlohmann::json markup_json(const Markup& markup) { return std::visit(ToJson{}, markup); }

}  // namespace lumar::telegram
