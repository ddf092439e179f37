// The building blocks the settings page's cards share: reading the status map, badges,
// the step card frame with its state key, folds, fields, copy rows and buttons. Every
// text handed in as plain text is escaped here; parameters named `*_html` are markup
// the caller built. Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumar::local::parts {

// A member as text when it is a non-empty string, else the fallback.
std::string text_of(const nlohmann::json& status, const char* name, std::string fallback = {});
bool flag_of(const nlohmann::json& status, const char* name);
// The member when it is an object, else an empty one.
nlohmann::json object_of(const nlohmann::json& status, const char* name);

// A text with its first letter in upper case (Latin and Cyrillic).
std::string capitalised(std::string_view text);
// The CRC-32 of a text in lower-case hexadecimal, eight digits.
std::string crc_hex(std::string_view text);

// A badge's colour: "good", "warn", "bad" or "" (neutral).
struct Badge {
    std::string word;
    std::string tone;
};
// The badge of a platform status (ok, expiring, unknown, dead, off, locked).
Badge platform_badge(std::string_view status);

// A card the script may redraw on its own: number (empty for none), icon, title, badge,
// body, the message line for the answer to the last press and the hidden fallback link
// for a sign-in. `key` changes exactly when the card must be redrawn.
struct Step {
    std::string id;
    std::string number;
    std::string icon_html;
    std::string title;
    Badge badge;
    std::vector<std::string> key;
    std::string body_html;
};
std::string step_card(const Step& step);
// The parts of a step key joined as the script compares them.
std::string key_text(const std::vector<std::string>& key);

std::string paragraph(std::string_view text, std::string_view css_class = {});
// <details> with its summary and content.
std::string fold(std::string_view summary, const std::string& content_html);
// A button for the script: `act` names what it does; extra attributes are given ready.
std::string button(std::string_view text, std::string_view act, std::string_view css_class = {},
                   const std::string& attributes_html = {});
// A labelled input named `name` of the given type; `value` and `placeholder` may be empty.
std::string field(std::string_view label_html, std::string_view name, std::string_view type,
                  std::string_view value = {}, std::string_view placeholder = {});
// A label, a read-only monospace field holding `value`, and a copy button.
std::string copy_row(std::string_view label, std::string_view value);
// A link that opens in a new tab without telling the target where it came from.
std::string outside_link(std::string_view address, std::string_view text, std::string_view css_class = {});

}  // namespace lumar::local::parts
