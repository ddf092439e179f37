/*
 * Turns members of the agent's status map and fixed texts into the HTML fragments the cards are
 * built from. The readers tolerate an absent member or one of the wrong JSON type by giving a
 * fallback, so callers need no checks of their own. The builders escape each plain-text argument
 * and insert `*_html` arguments as given; step_card wraps a body built from the other builders,
 * and its data-key, made by key_text, is what the script compares to decide on a redraw.
 */
#include "agent/local/page_parts.hpp"

#include <zlib.h>

#include <spdlog/fmt/fmt.h>

#include "agent/local/html.hpp"
#include "agent/local/texts.hpp"

namespace lumar::local::parts {

using nlohmann::json;

std::string text_of(const json& status, const char* name, std::string fallback) {
    auto it = status.find(name);
    // A number or null under the name also gives the fallback, not its dump; find never inserts an
    // absent member.
    if (it != status.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    return fallback;
}

bool flag_of(const json& status, const char* name) {
    auto it = status.find(name);
    // Only a JSON true counts; the string "true" or the number 1 gives false.
    return it != status.end() && it->is_boolean() && it->get<bool>();
}

json object_of(const json& status, const char* name) {
    auto it = status.find(name);
    return it != status.end() && it->is_object() ? *it : json::object();
}

// Works on bytes: only a leading ASCII letter or a two-byte Cyrillic lower-case letter changes,
// anything else comes back as is.
std::string capitalised(std::string_view text) {
    std::string out(text);
    if (out.empty()) return out;
    auto first = static_cast<unsigned char>(out[0]);
    if (first >= 'a' && first <= 'z') {
        out[0] = static_cast<char>(first - 'a' + 'A');
    } else if (out.size() >= 2 && first == 0xD0) {
        // а..п (D0 B0..D0 BF) become А..П (D0 90..D0 9F).
        auto second = static_cast<unsigned char>(out[1]);
        if (second >= 0xB0 && second <= 0xBF) out[1] = static_cast<char>(second - 0x20);
    } else if (out.size() >= 2 && first == 0xD1) {
        // р..я (D1 80..D1 8F) become Р..Я (D0 A0..D0 AF); ё (D1 91) becomes Ё (D0 81).
        auto second = static_cast<unsigned char>(out[1]);
        // Here the upper case sits under lead byte D0, so both bytes change: я is D1 8F, and 0x8F
        // + 0x20 = 0xAF follows the new D0.
        if (second >= 0x80 && second <= 0x8F) {
            out[0] = static_cast<char>(0xD0);
            out[1] = static_cast<char>(second + 0x20);
        } else if (second == 0x91) {
            out[0] = static_cast<char>(0xD0);
            out[1] = static_cast<char>(0x81);
        }
    }
    return out;
}

std::string crc_hex(std::string_view text) {
    auto sum = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    // The zero padding keeps eight digits: a sum of 0x1a gives "0000001a".
    return fmt::format("{:08x}", static_cast<unsigned long>(sum));
}

Badge platform_badge(std::string_view status) {
    if (status == "ok") return {texts::BADGE_ON, "good"};
    if (status == "expiring" || status == "unknown") return {texts::BADGE_ON, "warn"};
    if (status == "dead") return {texts::BADGE_DEAD, "bad"};
    if (status == "locked") return {texts::BADGE_LOCKED, "warn"};
    // Any status not listed, "off" included, gets the off word and a neutral tone.
    return {texts::BADGE_OFF, ""};
}

std::string key_text(const std::vector<std::string>& key) {
    std::string out;
    for (const auto& part : key) {
        if (!out.empty()) out += '|';
        out += part;
    }
    return out;
}

std::string step_card(const Step& step) {
    // The tone is added as an extra class on both the section and the badge, with its space only
    // when present. The escaped id serves the element id "step-<id>", data-step and the tile's
    // class; icon_html and body_html go in unescaped. The empty message line and the hidden
    // fallback link are always written, for the script to fill.
    std::string tone = step.badge.tone.empty() ? std::string() : " " + step.badge.tone;
    std::string id = html::escape(step.id);
    std::string card = "<section class=\"card step" + tone + "\" id=\"step-" + id + "\" data-step=\"" + id +
                       "\" data-key=\"" + html::escape(key_text(step.key)) + "\" data-title=\"" +
                       html::escape(step.title) + "\">\n";
    card += "<div class=\"head\"><span class=\"num\">" + html::escape(step.number) + "</span><span class=\"tile " + id +
            "\">" + step.icon_html + "</span><h2>" + html::escape(step.title) + "</h2><span class=\"badge" + tone +
            "\">" + html::escape(step.badge.word) + "</span></div>\n";
    card += "<div class=\"body\">\n" + step.body_html + "</div>\n";
    card += "<p class=\"msg\" role=\"status\"></p>\n";
    card += "<a class=\"fallback\" hidden target=\"_blank\" rel=\"noopener noreferrer\">" +
            html::escape(texts::YT_FALLBACK) + "</a>\n";
    return card + "</section>\n";
}

std::string paragraph(std::string_view text, std::string_view css_class) {
    std::string open = css_class.empty() ? "<p>" : "<p class=\"" + html::escape(css_class) + "\">";
    return open + html::escape(text) + "</p>\n";
}

std::string fold(std::string_view summary, const std::string& content_html) {
    return "<details class=\"fold\"><summary>" + html::escape(summary) + "</summary>\n" + content_html +
           "</details>\n";
}

std::string button(std::string_view text, std::string_view act, std::string_view css_class,
                   const std::string& attributes_html) {
    std::string out = "<button type=\"button\" data-act=\"" + html::escape(act) + "\"";
    if (!css_class.empty()) out += " class=\"" + html::escape(css_class) + "\"";
    // Inserted verbatim after one space, so it must already be escaped; type="button" keeps a
    // press from submitting a form.
    if (!attributes_html.empty()) out += " " + attributes_html;
    return out + ">" + html::escape(text) + "</button>\n";
}

std::string field(std::string_view label_html, std::string_view name, std::string_view type, std::string_view value,
                  std::string_view placeholder) {
    // label_html goes in unescaped, unlike the other arguments.
    std::string out = "<label class=\"field\"><span>" + std::string(label_html) + "</span><input type=\"" +
                      html::escape(type) + "\" name=\"" + html::escape(name) +
                      "\" autocomplete=\"off\" spellcheck=\"false\"";
    // An empty value or placeholder is left out rather than written as an empty attribute.
    if (!value.empty()) out += " value=\"" + html::escape(value) + "\"";
    if (!placeholder.empty()) out += " placeholder=\"" + html::escape(placeholder) + "\"";
    return out + "></label>\n";
}

std::string copy_row(std::string_view label, std::string_view value) {
    return "<div class=\"copy\"><span class=\"copy-label\">" + html::escape(label) +
           "</span><input class=\"mono\" readonly value=\"" + html::escape(value) + "\">" +
           "<button type=\"button\" data-act=\"copy\" class=\"small secondary\">" + html::escape(texts::BUTTON_COPY) +
           "</button></div>\n";
}

std::string outside_link(std::string_view address, std::string_view text, std::string_view css_class) {
    std::string out = "<a href=\"" + html::escape(address) + "\" target=\"_blank\" rel=\"noopener noreferrer\"";
    if (!css_class.empty()) out += " class=\"" + html::escape(css_class) + "\"";
    return out + ">" + html::escape(text) + "</a>";
}

}  // namespace lumar::local::parts
