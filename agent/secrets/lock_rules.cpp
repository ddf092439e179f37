/*
 * Implements the lock's text and timing rules. recovery_code writes K in base32 groups.
 * parse_recovery reads the typed text one UTF-8 code point at a time through next_code_point, maps
 * each point with base32_letter, re-pads and decodes. should_close and closes_at work out when an
 * opened lock closes, from the open time, whether a stream is live and when it ended.
 */
#include "agent/secrets/lock_rules.hpp"

#include <algorithm>

#include "agent/secrets/encoding.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/texts.hpp"

namespace lumar::secrets::lock {

namespace {

// One code point from UTF-8, advancing `i`; invalid bytes come back as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The lead byte sets the sequence length: 0xxxxxxx is alone, 110xxxxx takes one more byte,
    // 1110xxxx two and 11110xxx three. Any other lead, such as a stray continuation byte, is
    // invalid.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // A sequence cut off by the end of the text also gives U+FFFD. Only one byte is consumed, so
    // the following byte is read again as a lead.
    if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size())) {
        ++i;
        return 0xFFFD;
    }
    // The lead keeps 6 - extra payload bits: mask 0x1F for two-byte forms, 0x0F for three and 0x07
    // for four.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        // A non-continuation byte inside a sequence gives U+FFFD and advances one byte.
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The base32 letter a typed character stands for; 0 to drop it; '?' for none.
char base32_letter(char32_t cp) {
    switch (cp) {
        // Blanks, the no-break space and separators are dropped entirely.
        case ' ': case '\t': case '\n': case '\r': case 0xA0: case '-': case '_': case '.': return 0;
        // 0, 1 and 8 are not in the RFC 4648 base32 alphabet, so they are read as the letters they
        // resemble.
        case '0': return 'O';
        case '1': return 'I';
        case '8': return 'B';
        // Upper- and lower-case Cyrillic letters that look like Latin ones map to the Latin
        // letter, and З maps to the digit 3.
        case U'А': case U'а': return 'A';
        case U'В': case U'в': return 'B';
        case U'Е': case U'е': return 'E';
        case U'К': case U'к': return 'K';
        case U'М': case U'м': return 'M';
        case U'Н': case U'н': return 'H';
        case U'О': case U'о': return 'O';
        case U'Р': case U'р': return 'P';
        case U'С': case U'с': return 'C';
        case U'Т': case U'т': return 'T';
        case U'Х': case U'х': return 'X';
        case U'У': case U'у': return 'Y';
        case U'З': case U'з': return '3';
        default: break;
    }
    if (cp >= 'a' && cp <= 'z') return static_cast<char>(cp - 'a' + 'A');
    // Other ASCII passes through, so b32decode decides whether it is acceptable. Any other
    // non-ASCII becomes '?'.
    if (cp < 0x80) return static_cast<char>(cp);
    return '?';
}

}  // namespace

std::string recovery_code(const SecretBytes& key) {
    std::string plain = b32encode(key.view());
    std::string out;
    // 32 bytes give 52 base32 characters without padding, hence 13 groups of four such as
    // ABCD-EFGH-….
    for (std::size_t i = 0; i < plain.size(); i += 4) {
        if (i > 0) out += '-';
        out += plain.substr(i, 4);
    }
    wipe_string(plain);
    return out;
}

SecretBytes parse_recovery(std::string_view text) {
    std::string letters;
    for (std::size_t i = 0; i < text.size();) {
        char c = base32_letter(next_code_point(text, i));
        if (c != 0) letters += c;
    }
    // Padding is restored to a multiple of eight: 52 letters get (8 - 4) % 8 = 4 '=' signs, making
    // 56.
    letters.append((8 - letters.size() % 8) % 8, '=');
    auto raw = b32decode(letters);
    wipe_string(letters);
    if (!raw) throw LockError(texts::LOCK_CODE_UNREADABLE);
    SecretBytes key(*raw);
    wipe_string(*raw);
    // Decoding alone is not enough. A code one group short has 48 letters, which decode to 30
    // bytes and get the length error.
    if (key.size() != KEY_LEN) throw LockError(texts::LOCK_CODE_LENGTH);
    return key;
}

SecretBytes key_from_page(std::string_view text) {
    auto raw = b64decode(text);
    if (!raw) throw LockError(texts::LOCK_PAGE_KEY_UNREADABLE);
    SecretBytes key(*raw);
    wipe_string(*raw);
    // Undecodable text and a wrong length share the same message.
    if (key.size() != KEY_LEN) throw LockError(texts::LOCK_PAGE_KEY_UNREADABLE);
    return key;
}

bool should_close(std::int64_t now, std::int64_t opened_at, bool live, std::optional<std::int64_t> ended_at) {
    // A live stream keeps the lock open regardless of how long it has been open.
    if (live) return false;
    // A wall clock that moved back before opened_at closes the lock at once.
    if (now < opened_at) return true;
    // AFTER_STREAM (1800 s) after a stream ends, the lock closes even inside the OPEN_FOR window.
    // For example, opened at 0 with a stream ended at 1000, it closes at 2800.
    if (ended_at && now - *ended_at >= AFTER_STREAM) return true;
    if (now - opened_at < OPEN_FOR) return false;
    // Past OPEN_FOR, a stream that ended less than AFTER_STREAM_LATE (120 s) ago holds the lock
    // open a little longer. For example, opened at 0 with a stream ended at 21550, it closes at
    // 21670 rather than 21600.
    return !ended_at || now - *ended_at >= AFTER_STREAM_LATE;
}

std::int64_t closes_at(std::int64_t opened_at, std::optional<std::int64_t> ended_at) {
    std::int64_t at = opened_at + OPEN_FOR;
    // The earlier of the two wins: opened at 0 with a stream ended at 1000 gives min(21600, 2800)
    // = 2800.
    if (ended_at) at = std::min(at, *ended_at + AFTER_STREAM);
    return at;
}

}  // namespace lumar::secrets::lock
