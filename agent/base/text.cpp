/*
 * Byte-level helpers for ASCII and UTF-8 text. The Unicode-aware functions decode one character at
 * a time through point_at, which accepts only well-formed one- to three-byte sequences. Anything
 * it rejects (four-byte characters, stray or truncated bytes) counts as one opaque byte:
 * white-space tests never match it, and without_controls keeps it. trim and ascii_lower look only
 * at single ASCII bytes.
 */
#include "agent/base/text.hpp"

namespace lumar::text {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The code point of the well-formed UTF-8 sequence of at most three bytes at `at` (every
// white-space and control character is in that range) and its length; a length of 0 for
// anything else.
struct Point {
    char32_t code = 0;
    std::size_t length = 0;
};

Point point_at(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // follows checks bounds itself, so a sequence cut short by the end of the text is rejected
    // rather than read past.
    auto follows = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    // Leads C0 and C1 are excluded because they could only encode overlong ASCII. For example, C2
    // A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    if (lead >= 0xC2 && lead < 0xE0 && follows(at + 1)) return {char32_t((lead & 0x1F) << 6 | (byte(at + 1) & 0x3F)), 2};
    if (lead >= 0xE0 && lead < 0xF0 && follows(at + 1) && follows(at + 2)) {
        char32_t code = (lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
        // Values below 0x800 would be overlong three-byte forms and fall through to the zero
        // length.
        if (code >= 0x800) return {code, 3};
    }
    return {};
}

// Unicode's White_Space property, plus the information separators U+001C..U+001F that
// common string libraries strip as well.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_before(std::string_view s, std::size_t end) {
    // Tries lengths 1, 2 and 3, and the first well-formed character ending exactly at end decides.
    // For example, E3 80 80 (U+3000) fails at lengths 1 and 2, since 0x80 is no lead byte, and is
    // found at length 3.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        Point p = point_at(s, end - length);
        if (p.length == length) return is_white(p.code) ? length : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_white(std::string_view s) {
    // Each pass removes one whole white-space character; a byte that doesn't decode stops the
    // trimming.
    for (Point p; !s.empty() && (p = point_at(s, 0)).length && is_white(p.code);) s.remove_prefix(p.length);
    for (std::size_t n; (n = white_before(s, s.size())) != 0;) s.remove_suffix(n);
    return s;
}

bool has_white(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Point p = point_at(s, i);
        if (p.length && is_white(p.code)) return true;
        // An undecodable byte is stepped over by one, so the scan continues past it.
        i += p.length ? p.length : 1;
    }
    return false;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so it never falls in A..Z
        // and is left intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string without_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Point p = point_at(s, i);
        std::size_t length = p.length ? p.length : 1;
        // Undecodable bytes are copied as they are. C1 controls are removed only when encoded as
        // two-byte UTF-8 (C2 80 to C2 9F); a lone raw byte 0x80 stays.
        if (!p.length || !is_control(p.code)) out.append(s.substr(i, length));
        i += length;
    }
    return out;
}

std::string percent_encode(std::string_view s) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low, in upper-case hex: a space (0x20) becomes %20 and byte 0xD0
            // becomes %D0. remember_secret derives the lower-case variant from this output.
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

}  // namespace lumar::text
