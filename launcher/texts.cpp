/*
 * Fills a message template by copying the text between placeholders and replacing each "{name}"
 * with the first value whose key matches. For example, fill("{a} {b}", {{"a","1"}}) gives "1 {b}".
 */
#include "launcher/texts.hpp"

namespace lumar::launcher::texts {

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('}', open);
        // A '{' with no later '}' ends the scan, and the rest is copied as it stands by the final
        // append.
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        std::string_view name = text.substr(open + 1, close - open - 1);
        bool known = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                out.append(value);
                known = true;
                break;
            }
        }
        // An unknown placeholder is copied with its braces.
        if (!known) out.append(text.substr(open, close - open + 1));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace lumar::launcher::texts
