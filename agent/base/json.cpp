/*
 * Thin wrappers over nlohmann::json. parse is built on try_parse, so a parse failure only ever
 * surfaces as ParseError with the caller's fixed text. Each field reader checks for an object and
 * for the value's type before converting, so none of them throws on a wrong shape.
 */
#include "agent/base/json.hpp"

namespace lumar::json {

json parse(std::string_view text, const char* fixed_text) {
    auto parsed = try_parse(text);
    if (!parsed) throw ParseError(fixed_text);
    return std::move(*parsed);
}

std::optional<json> try_parse(std::string_view text) {
    // With allow_exceptions false, the library returns a discarded value instead of throwing, and
    // that value is the only failure signal checked here.
    json result = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (result.is_discarded()) return std::nullopt;
    return result;
}

std::string str(const json& obj, std::string_view key, std::string fallback) {
    // Arrays, strings, numbers and null all give the fallback, just as a missing key does.
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

std::optional<double> number(const json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool flag(const json& obj, std::string_view key, bool fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

}  // namespace lumar::json
