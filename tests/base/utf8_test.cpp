/*
 * Checks the UTF-8 helpers. count counts code points, treating each stray or cut-off byte as one.
 * cut keeps at most n code points without splitting a sequence. valid rejects overlong forms and
 * surrogates, and repair turns undecodable bytes into the replacement character.
 */
#include "agent/base/utf8.hpp"

#include <gtest/gtest.h>

namespace lumar {
namespace {

TEST(Utf8, CountsCodePointsNotBytes) {
    struct Case {
        const char* text;
        std::size_t points;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Ёжик в тумане", 13},
        {"🎬 Новый эфир", 12},           // a 4-byte emoji is one point
        {"a\xFF" "b", 3},                // a stray byte counts once
        {"\xD0", 1},                     // a cut-off sequence counts once
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::count(c.text), c.points) << c.text;
}

TEST(Utf8, CutNeverSplitsACharacter) {
    EXPECT_EQ(utf8::cut("Привет", 3), "При");
    EXPECT_EQ(utf8::cut("🎬🎬🎬", 2), "🎬🎬");
    EXPECT_EQ(utf8::cut("abc", 10), "abc");
    EXPECT_EQ(utf8::cut("abc", 0), "");
    // "й" is two bytes; a one-point cut must keep both, which valid confirms.
    std::string cut = utf8::cut("йй", 1);
    EXPECT_TRUE(utf8::valid(cut));
    EXPECT_EQ(cut, "й");
}

TEST(Utf8, RepairReplacesUndecodableBytes) {
    EXPECT_TRUE(utf8::valid("ёлка"));
    EXPECT_FALSE(utf8::valid("\xC0\xAF"));          // overlong slash
    EXPECT_FALSE(utf8::valid("\xED\xA0\x80"));      // surrogate
    // EF BF BD is the UTF-8 form of U+FFFD; the one stray byte becomes one replacement character.
    EXPECT_EQ(utf8::repair("a\xFFz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8::repair("ok"), "ok");
}

}  // namespace
}  // namespace lumar
