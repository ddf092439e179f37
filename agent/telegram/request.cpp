/*
 * Prepares and reads Bot API traffic. It flattens a request's fields into form pairs and reads
 * Telegram's JSON envelope. It also checks texts and callback data against Telegram's limits
 * before anything is sent. result_of returns the envelope's result or throws a typed error picked
 * mainly by error_code. visible_length and check_length count what a reader sees, in code points.
 */
#include "agent/telegram/request.hpp"

#include "agent/base/json.hpp"
#include "agent/base/utf8.hpp"
#include "agent/telegram/errors.hpp"

namespace lumar::telegram {

std::vector<std::pair<std::string, std::string>> form_fields(const ApiRequest& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : request.fields.items()) {
        // A null field is left out, so setting a field to null removes it from the form. For
        // {"chat_id": 5, "text": "hi"} the pairs are ("chat_id","5") and ("text","hi"): strings go
        // bare, while numbers and objects go as JSON text.
        if (value.is_null()) continue;
        out.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return out;
}

bool is_telegram_json(std::string_view body) {
    auto parsed = json::try_parse(body);
    if (!parsed || !parsed->is_object()) return false;
    auto it = parsed->find("ok");
    return it != parsed->end() && it->is_boolean();
}

nlohmann::json result_of(std::string_view body) {
    auto parsed = json::try_parse(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("ok") || !(*parsed)["ok"].is_boolean()) {
        throw DecodeError("ответ Телеграма не прочитан");
    }
    const auto& answer = *parsed;
    // ok=true without a result gives JSON null instead of throwing.
    if (answer["ok"].get<bool>()) return answer.contains("result") ? answer["result"] : nlohmann::json();
    int code = static_cast<int>(json::number(answer, "error_code").value_or(0));
    std::string description = json::str(answer, "description", "Telegram error");
    // Any answer carrying parameters.retry_after counts as flood control even without code 429. A
    // 429 without retry_after waits 1 second.
    if (code == 429 || (answer.contains("parameters") && answer["parameters"].contains("retry_after"))) {
        int seconds = static_cast<int>(json::number(answer.value("parameters", nlohmann::json::object()), "retry_after")
                                           .value_or(1));
        throw RetryAfter(description, seconds);
    }
    switch (code) {
        case 400: throw BadRequest(description);
        case 401: throw Unauthorized(description);
        case 403: throw Forbidden(description);
        default: break;
    }
    // Codes not mapped above go here: 5xx becomes ServerError, and anything else becomes a plain
    // ApiError, including 0 when error_code is absent.
    if (code >= 500) throw ServerError(code, description);
    throw ApiError(code, description);
}

std::size_t visible_length(std::string_view text, bool html) {
    if (!html) return utf8::count(text);
    std::string seen;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            auto end = text.find('>', i);
            // An unclosed '<' stops the tag handling, and everything from it on counts as visible.
            if (end == std::string_view::npos) return utf8::count(seen) + utf8::count(text.substr(i));
            i = end;
        } else if (c == '&') {
            auto end = text.find(';', i);
            // An entity runs to the next ';' and counts as one character. A '&' with no later ';'
            // counts as one and scanning goes on after it. Example: "<b>Hi</b> &amp;" is seen as
            // "Hi ?", length 4.
            seen += '?';
            i = end == std::string_view::npos ? i : end;
        } else {
            seen += c;
        }
    }
    return utf8::count(seen);
}

void check_length(std::string_view text, bool html, std::size_t limit, bool caption) {
    // Captions may be empty; message texts may not.
    if (!caption && text.empty()) throw BadRequest("Bad Request: message text is empty");
    if (visible_length(text, html) > limit) {
        throw BadRequest(caption ? "Bad Request: message caption is too long" : "Bad Request: message is too long");
    }
}

void check_callback_data(std::string_view data) {
    // The limit is in bytes, so a 33-letter Cyrillic string takes 66 bytes in UTF-8 and is
    // refused.
    if (data.empty() || data.size() > CALLBACK_DATA_LIMIT) throw BadRequest("Bad Request: BUTTON_DATA_INVALID");
}

}  // namespace lumar::telegram
