#include "agent/local/html.hpp"

#include "agent/base/utf8.hpp"

namespace lumar::local::html {

std::string escape(std::string_view text) {
    std::string clean = utf8::repair(text);
    std::string out;
    out.reserve(clean.size() + clean.size() / 8);
    for (char c : clean) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string script_json(const nlohmann::json& value) {
    // Outside strings JSON has none of these characters, so escaping them everywhere is
    // escaping them inside strings, where \u003c means the same character.
    std::string text = json_text(value);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace lumar::local::html
