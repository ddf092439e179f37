/*
 * Works out, for the fake, how Telegram's HTML parse mode reads a text. walk scans the text once,
 * keeps a stack of open tags, and decodes each entity through entity_at. It returns Telegram's
 * refusal text at the first fault, or nullopt at the end. html_problem runs the walk only for that
 * verdict. html_visible runs it to collect what a reader sees, so on a refusal it returns just the
 * characters read before the fault.
 */
#include "tests/telegram/html_check.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace lumar::testing {

namespace {

// Tag names the walk accepts, compared after lowercasing; any other name, opening or closing, is
// refused.
const std::set<std::string> TAGS = {"b",    "strong", "i",   "em",         "u",          "ins",
                                    "s",    "strike", "del", "a",          "code",       "pre",
                                    "span", "tg-spoiler", "blockquote", "tg-emoji"};

// Reads the entity whose '&' is at i and, on success, stores its full length, ';' included,
// through `length`. A numeric reference decodes to "?" rather than its character: "&#128512;"
// gives length 9 and "?".
std::optional<std::string> entity_at(std::string_view text, std::size_t i, std::size_t* length) {
    auto end = text.find(';', i);
    // A ';' more than ten bytes on counts as none, so a lone '&' is refused instead of swallowing
    // the text up to a distant ';'.
    if (end == std::string_view::npos || end - i > 10) return std::nullopt;
    auto name = text.substr(i + 1, end - i - 1);
    *length = end - i + 1;
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "quot") return "\"";
    // The numeric form is '#' then decimal digits, or 'x'/'X' then hex digits, with at least one
    // digit, so "&#;" and "&#x;" both fail.
    if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        auto digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return std::nullopt;
        for (char c : digits) {
            if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
                return std::nullopt;
        }
        return "?";
    }
    return std::nullopt;
}

// Walks the markup; calls `visible` for every character a person sees.
template <class Visible>
std::optional<std::string> walk(std::string_view text, Visible visible) {
    // Tags opened and not yet closed, innermost last.
    std::vector<std::string> open;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '&') {
            std::size_t length = 0;
            auto decoded = entity_at(text, i, &length);
            if (!decoded) {
                return "Bad Request: can't parse entities: Character '&' is reserved and must be escaped at byte "
                       "offset " +
                       std::to_string(i);
            }
            visible(*decoded);
            i += length;
            continue;
        }
        // Any other byte, '>' included, passes through as it stands, so a multibyte character
        // reaches `visible` one byte at a time.
        if (c != '<') {
            visible(std::string(1, c));
            ++i;
            continue;
        }
        // A tag runs to the next '>', and its name ends at the first space, tab or newline, so
        // attributes such as href go unchecked.
        auto end = text.find('>', i);
        if (end == std::string_view::npos) {
            return "Bad Request: can't parse entities: Unclosed start tag at byte offset " + std::to_string(i);
        }
        auto inner = text.substr(i + 1, end - i - 1);
        bool closing = !inner.empty() && inner[0] == '/';
        if (closing) inner.remove_prefix(1);
        auto name_end = std::min(inner.find_first_of(" \t\n"), inner.size());
        std::string name(inner.substr(0, name_end));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (!TAGS.count(name)) {
            return "Bad Request: can't parse entities: Unsupported start tag \"" + name + "\" at byte offset " +
                   std::to_string(i);
        }
        if (closing) {
            // An end tag must close the innermost open tag: "<b><i>x</b></i>" fails at "</b>",
            // where "</i>" was expected.
            if (open.empty() || open.back() != name) {
                return "Bad Request: can't parse entities: Unmatched end tag at byte offset " + std::to_string(i) +
                       ", expected \"</" + (open.empty() ? std::string() : open.back()) + ">\", found \"</" + name +
                       ">\"";
            }
            open.pop_back();
        } else {
            open.push_back(name);
        }
        i = end + 1;
    }
    // A tag still open at the end is refused, naming the innermost one.
    if (!open.empty()) {
        return "Bad Request: can't parse entities: Can't find end tag corresponding to start tag \"" + open.back() +
               "\"";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> html_problem(std::string_view text) {
    return walk(text, [](const std::string&) {});
}

std::string html_visible(std::string_view text) {
    std::string out;
    // The walk's verdict is dropped, so a refused text still yields the part read before its first
    // fault.
    walk(text, [&](const std::string& s) { out += s; });
    return out;
}

}  // namespace lumar::testing
