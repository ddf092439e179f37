/*
 * Walks text one UTF-8 sequence at a time, using a shared check that accepts only well-formed
 * sequences and rejects overlongs, surrogates and code points above U+10FFFF. Counting and cutting
 * step over a bad byte as if it were a one-byte character. Validation stops at the first bad byte.
 * Repair copies good sequences and emits one U+FFFD for each bad byte.
 */
#include "agent/base/utf8.hpp"

namespace lumar::utf8 {

namespace {

// Length of the well-formed sequence at `i`, or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t len;
    // These bounds apply to the second byte only; every later continuation byte must lie in
    // 0x80..0xBF. For example, E0 A0 80 passes, but E0 9F BF fails because 9F is below A0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;       // overlong
        if (b == 0xED) hi = 0x9F;       // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;       // overlong
        if (b == 0xF4) hi = 0x8F;       // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid, so the loop below never reads
    // past the end.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        std::size_t len = sequence_length(text, i);
        // Stepping one byte over an invalid lead keeps the count going. For "C3 41", C3 fails
        // because 41 is no continuation byte, then 41 counts on its own, giving 2.
        i += len ? len : 1;
    }
    return n;
}

std::string cut(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    // The loop stops after `limit` code points or at the end of the text. `i` always lands just
    // after a whole sequence or a single bad byte, so a well-formed character is never split. A
    // limit of 0 gives an empty string.
    for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
        std::size_t len = sequence_length(text, i);
        i += len ? len : 1;
    }
    return std::string(text.substr(0, i));
}

bool valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = sequence_length(text, i);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string repair(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = sequence_length(text, i);
        if (len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // U+FFFD in UTF-8, written once per bad byte. A trailing "F0 9F" therefore becomes two
            // replacements: F0 fails as truncated, then 9F fails as a lead byte.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace lumar::utf8
