/*
 * Each function turns the UTF-8 input into an ICU UnicodeString, works on it and turns the result
 * back into UTF-8, so invalid bytes are replaced at that first step. Loops move with moveIndex32
 * and read with char32At, so a character outside the basic plane counts as one step, never as two
 * halves. No state is shared between calls, and there is no call order to keep.
 */
#include "agent/covers/letters.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "agent/base/utf8.hpp"

namespace lumar::covers {

namespace {

// The length is cast to int32_t because ICU indexes with 32-bit signed integers.
icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance is a process-wide object owned by ICU: it is used through the pointer and
    // must never be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normaliser is missing");
    icu::UnicodeString out = nfc->normalize(from_utf8(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return to_utf8(out);
}

// The root locale gives language-neutral case rules, so a Turkish or Lithuanian text gets no
// special letters.
std::string upper(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

std::string lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string trim_unicode(std::string_view text) {
    icu::UnicodeString s = from_utf8(text);
    int32_t start = 0, end = s.length();
    while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        // The end steps back one code point at a time, so a trailing surrogate pair is tested and
        // removed as a whole.
        int32_t prev = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(prev))) break;
        end = prev;
    }
    return to_utf8(s.tempSubStringBetween(start, end));
}

std::vector<std::string> words(std::string_view text) {
    icu::UnicodeString s = from_utf8(text);
    std::vector<std::string> out;
    int32_t i = 0;
    while (i < s.length()) {
        while (i < s.length() && u_isUWhiteSpace(s.char32At(i))) i = s.moveIndex32(i, 1);
        int32_t start = i;
        while (i < s.length() && !u_isUWhiteSpace(s.char32At(i))) i = s.moveIndex32(i, 1);
        // At the end of a text that ends in white space, the inner loops leave i equal to start,
        // and this test keeps that empty word out.
        if (i > start) out.push_back(to_utf8(s.tempSubStringBetween(start, i)));
    }
    return out;
}

std::string tidy_spaces(std::string_view text) {
    static const icu::UnicodeString OPENING = u"([{«„“";
    static const icu::UnicodeString CLOSING = u")]}».,!?:;…”";
    icu::UnicodeString s = from_utf8(text), out;
    bool space = false;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const UChar32 c = s.char32At(i);
        if (u_isUWhiteSpace(c)) {
            space = true;
            continue;
        }
        // The last character already written decides: a space is never set just inside an opening
        // bracket or quote.
        const bool after_opening = !out.isEmpty() && OPENING.indexOf(out.char32At(out.length() - 1)) >= 0;
        // A pending gap is written only before the next visible character, and never before the
        // first one. So trailing spaces vanish without a separate trim. In "a ,b" the comma is a
        // closing mark, which gives "a,b".
        if (space && !out.isEmpty() && !after_opening && CLOSING.indexOf(c) < 0) out.append(u' ');
        space = false;
        out.append(c);
    }
    return to_utf8(out);
}

std::vector<std::string> code_points(std::string_view text) {
    icu::UnicodeString s = from_utf8(text);
    std::vector<std::string> out;
    // Each entry is one code point, not one visible letter: a letter followed by a combining mark
    // gives two entries.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(to_utf8(icu::UnicodeString(s.char32At(i))));
    return out;
}

std::string spaced(std::string_view text) {
    icu::UnicodeString s = from_utf8(text), out;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        // A space goes before every code point but the first: "АБВ" gives "А Б В". A combining
        // mark is split from its letter too.
        if (i > 0) out.append(u' ');
        out.append(s.char32At(i));
    }
    return to_utf8(out);
}

std::size_t letters(std::string_view text) { return utf8::count(text); }

}  // namespace lumar::covers
