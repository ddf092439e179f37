/*
 * Scans a pasted text once, position by position, and answers true at the first place where a
 * known cookie name starts (compared with ASCII letters folded to lower case) or where a run of
 * value characters reaches 16.
 */
#include "agent/bot/secrets/cookie_check.hpp"

#include <array>

namespace lumar::bot {

namespace {

constexpr std::size_t COOKIE_CHECK_RUN = 16;
constexpr std::array<std::string_view, 3> COOKIE_CHECK_NAMES = {"jwt", "refreshtoken", "csrftoken"};

char cookie_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool cookie_name_at(std::string_view text, std::size_t at, std::string_view name) {
    // Callers pass `at` below text.size(), so the subtraction cannot wrap; the check keeps a name
    // from being read past the end of the text.
    if (text.size() - at < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (cookie_lower(text[at + i]) != name[i]) return false;
    }
    return true;
}

bool cookie_value_char(char c) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || std::string_view("._-+/=%").find(c) != std::string_view::npos;
}

}  // namespace

bool looks_like_cookies(std::string_view text) {
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (auto name : COOKIE_CHECK_NAMES) {
            if (cookie_name_at(text, at, name)) return true;
        }
        // Any character outside the set resets the run: in "abcdefgh ijklmnop" it never passes 8,
        // while 16 joined letters return true.
        run = cookie_value_char(text[at]) ? run + 1 : 0;
        if (run >= COOKIE_CHECK_RUN) return true;
    }
    return false;
}

}  // namespace lumar::bot
