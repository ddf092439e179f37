/*
 * Turns the fields of a connection form, given as a JSON object, into the text the bot expects for
 * VK and RUTUBE. form_fields keeps only non-empty string fields, under lowercased names, in a
 * sorted map. take_first removes and returns the first of several alias names it finds there, and
 * one_per_line joins whatever is left, one value per line, in name order.
 */
#include "agent/bot/connect/page_values.hpp"

#include <initializer_list>
#include <map>

#include "agent/base/text.hpp"

namespace lumar::bot {

namespace {

using Fields = std::map<std::string, std::string>;

Fields form_fields(const nlohmann::json& fields) {
    Fields out;
    if (!fields.is_object()) return out;
    for (const auto& [name, value] : fields.items()) {
        // Lowercasing makes "refreshToken" match "refreshtoken". Two fields whose names differ
        // only in case keep a single value. Anything that is not a string, or is an empty string,
        // is dropped.
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) out[text::ascii_lower(name)] = value;
    }
    return out;
}

std::string take_first(Fields& fields, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = fields.find(name);
        if (it == fields.end()) continue;
        std::string value = std::move(it->second);
        fields.erase(it);
        return value;
    }
    return {};
}

std::string one_per_line(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += "\n";
        out += value;
    }
    return out;
}

}  // namespace

VkText vk_text(const nlohmann::json& fields) {
    auto values = form_fields(fields);
    VkText out;
    out.group = take_first(values, {"community", "group"});
    std::string url = take_first(values, {"rtmp_url", "url", "server"});
    std::string key = take_first(values, {"stream_key", "key"});
    // With both url and key, the text is the url, a newline, then the key. Otherwise it is the
    // leftover fields, and if none are left, whichever of url or key is set.
    out.text = !url.empty() && !key.empty() ? url + "\n" + key : one_per_line(values);
    if (out.text.empty()) out.text = url.empty() ? key : url;
    return out;
}

std::string rutube_text(const nlohmann::json& fields) {
    auto values = form_fields(fields);
    if (values.count("jwt") && values.count("refreshtoken") && values.count("csrftoken")) {
        // When all three tokens are present, they are written in this fixed order with their
        // mixed-case names; otherwise every field goes one per line.
        return "jwt=" + values["jwt"] + "\nrefreshToken=" + values["refreshtoken"] + "\ncsrftoken=" + values["csrftoken"];
    }
    return one_per_line(values);
}

}  // namespace lumar::bot
