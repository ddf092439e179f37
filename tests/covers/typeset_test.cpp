#include "agent/covers/typeset.hpp"

#include <gtest/gtest.h>

#include "agent/covers/letters.hpp"
#include "tests/covers/project_fonts.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::covers {
namespace {

constexpr Face ALL_FACES[] = {Face::extra_bold, Face::bold, Face::medium, Face::serif_bold};

TEST(Typeset, EveryRussianLetterHasItsOwnGlyphInEveryFace) {
    std::string alphabet = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    alphabet += "«»—–…№0123456789";
    // "Ё", "ё", "Й", "й" typed as a base letter with a combining mark.
    const std::string decomposed = "Е\u0308е\u0308И\u0306и\u0306";
    ASSERT_EQ(letters(composed(decomposed)), 4u);
    for (Face face : ALL_FACES) {
        EXPECT_TRUE(project_fonts().covers(face, alphabet)) << static_cast<int>(face);
        EXPECT_TRUE(project_fonts().covers(face, composed(decomposed))) << static_cast<int>(face);
        EXPECT_TRUE(project_fonts().covers(face, upper(alphabet))) << static_cast<int>(face);
    }
    // The check itself can fail: a face has no glyph for this symbol.
    EXPECT_FALSE(project_fonts().covers(Face::medium, "\u2EA0"));
}

TEST(Typeset, MissingFontFolderIsAFontError) {
    testing::TempDir empty;
    EXPECT_THROW(Fonts::load(empty.path()), FontError);
}

TEST(Typeset, TrackingAddsSpaceBetweenLettersOnly) {
    const double plain = project_fonts().width(Face::serif_bold, "Андре\u0439 Ёлкин", 33);
    // Composed and decomposed "й" are the same single letter: 12 characters, 11 gaps.
    const double tracked = project_fonts().width(Face::serif_bold, composed("Андре\u0438\u0306 Ёлкин"), 33, 3);
    EXPECT_NEAR(tracked - plain, 3 * 11, 0.01);
}

TEST(Typeset, WidthsScaleWithTheSize) {
    const double at_50 = project_fonts().width(Face::extra_bold, "СЛОВО БОЖИЕ", 50);
    EXPECT_NEAR(project_fonts().width(Face::extra_bold, "СЛОВО БОЖИЕ", 100), 2 * at_50, 0.01);
}

TEST(Typeset, WrapIsGreedyAndKeepsAnOverlongWordOnItsOwnLine) {
    const double size = 100;
    const double word = project_fonts().width(Face::bold, "мир", size);
    const double two = project_fonts().width(Face::bold, "мир мир", size);
    // Room for two words but not three.
    const auto lines = wrap(project_fonts(), Face::bold, "  мир мир\tмир  ", size, two + 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"мир мир", "мир"}));
    EXPECT_EQ(wrap(project_fonts(), Face::bold, "мир Превысокомногорассмотрительствующий мир", size, word * 2),
              (std::vector<std::string>{"мир", "Превысокомногорассмотрительствующий", "мир"}));
    EXPECT_TRUE(wrap(project_fonts(), Face::bold, " \t ", size, 500).empty());
}

TEST(Typeset, FitTitleTakesTheLargestSizeThatFits) {
    struct Case {
        const char* title;
        double max_width;
        int start;
        int floor;
        int max_lines;
    } cases[] = {
        {"ВЕРА", 900, 118, 54, 3},
        {"КАК СОХРАНИТЬ МИР В СЕРДЦЕ, КОГДА ВОКРУГ ВСЁ РУШИТСЯ", 900, 118, 54, 3},
        {"КАК СОХРАНИТЬ МИР В СЕРДЦЕ", 1651, 150, 64, 2},
        {"Благодать и истина", 960, 126, 56, 3},
    };
    for (const Case& c : cases) {
        const TitleFit fit = fit_title(project_fonts(), Face::extra_bold, c.title,
                                       {.width = c.max_width, .start = c.start, .floor = c.floor, .max_lines = c.max_lines});
        EXPECT_LE(static_cast<int>(fit.lines.size()), c.max_lines) << c.title;
        EXPECT_EQ((c.start - fit.size) % 6, 0) << c.title;
        for (const auto& l : fit.lines) EXPECT_LE(project_fonts().width(Face::extra_bold, l, fit.size), c.max_width) << c.title;
        // One step larger would not have fitted.
        if (fit.size < c.start) {
            const auto bigger = wrap(project_fonts(), Face::extra_bold, c.title, fit.size + 6, c.max_width);
            EXPECT_GT(static_cast<int>(bigger.size()), c.max_lines) << c.title;
        }
    }
}

TEST(Typeset, FitTitleCutsWhatNeverFitsToTheFirstLines) {
    const std::string title =
        "ОДНО ДВА ТРИ ЧЕТЫРЕ ПЯТЬ ШЕСТЬ СЕМЬ ВОСЕМЬ ДЕВЯТЬ ДЕСЯТЬ ОДИННАДЦАТЬ ДВЕНАДЦАТЬ ТРИНАДЦАТЬ";
    const TitleFit fit = fit_title(project_fonts(), Face::extra_bold, title, {.width = 600, .start = 118, .floor = 54});
    EXPECT_EQ(fit.size, 58);  // the smallest size tried: 118, 112, ..., 58
    ASSERT_EQ(fit.lines.size(), 3u);
    const auto all = wrap(project_fonts(), Face::extra_bold, title, 58, 600);
    EXPECT_EQ(fit.lines, std::vector<std::string>(all.begin(), all.begin() + 3));
    EXPECT_EQ(title.rfind(fit.lines[0], 0), 0u);
}

// An over-long word may run past the column up to the frame's margins; only beyond them
// is the title made smaller, never below its subtitle's size; a word too long even then
// is broken between letters rather than run off the cover.
TEST(Typeset, AnOverlongWordShrinksOnlyToTheFrameAndNeverBelowTheSubtitle) {
    const std::string word = "ПРЕВЫСОКОМНОГОРАССМОТРИТЕЛЬСТВУЮЩИЙ";
    std::string giant;
    for (int i = 0; i < 60; ++i) giant += "Ж";
    struct Case {
        std::string title;
        double width;
        double safe_width;
        int min_size;
        int size;  // expected; 0: shrunk to just fit the safe width
    } cases[] = {
        {word, 900, 1720, 42, 58},            // fits the frame at the smallest size tried: no shrinking
        {"ВЕРА " + word, 900, 1720, 42, 58},  // beside other words as well
        {word, 900, 1000, 30, 0},             // a narrow frame: just as small as it must be
        {word, 600, 700, 42, 42},             // never below the subtitle, broken instead
        {giant, 900, 1720, 42, 42},
        {word, 600, 700, 70, 58},             // a subtitle larger than the title never makes it grow
    };
    for (const Case& c : cases) {
        const TitleFit fit = fit_title(project_fonts(), Face::extra_bold, c.title,
                                       {.width = c.width, .start = 118, .safe_width = c.safe_width, .min_size = c.min_size});
        ASSERT_FALSE(fit.lines.empty()) << c.title;
        EXPECT_LE(fit.lines.size(), 3u) << c.title;
        EXPECT_GE(fit.size, std::min(c.min_size, 58)) << c.title;
        double widest = 0;
        for (const auto& l : fit.lines) widest = std::max(widest, project_fonts().width(Face::extra_bold, l, fit.size));
        EXPECT_LE(widest, c.safe_width) << c.title;
        if (c.size != 0) {
            EXPECT_EQ(fit.size, c.size) << c.title;
        } else {
            EXPECT_LT(fit.size, 58) << c.title;
            EXPECT_GT(project_fonts().width(Face::extra_bold, fit.lines[0], fit.size + 1), c.safe_width) << c.title;
        }
        EXPECT_EQ(c.title.rfind(fit.lines[0], 0), 0u) << "the title's start is kept: " << c.title;
    }
}

// Emoji and other characters no shipped face has are left out, with the spacing tidied,
// so nothing is ever drawn as a box; text the face covers is left exactly as it was.
TEST(Typeset, CharactersTheFaceLacksAreLeftOut) {
    struct Case {
        const char* text;
        const char* drawn;
    } cases[] = {
        {"Пасха 🎉 Христова", "Пасха Христова"},
        {"Радость🙂!", "Радость!"},
        {"❤️ Любовь", "Любовь"},
        {"Семья 👨‍👩‍👧 и дом", "Семья и дом"},
        {"( 🙏 ) Молитва , 🙏 да", "() Молитва, да"},
        {"Слово\u2EA0", "Слово"},
        {"Вера  и «надежда» — 2025", "Вера  и «надежда» — 2025"},
        {"🙏🙏", ""},
    };
    for (Face face : ALL_FACES)
        for (const Case& c : cases) {
            const std::string drawn = project_fonts().drawable(face, c.text);
            EXPECT_EQ(drawn, c.drawn) << c.text << " face " << static_cast<int>(face);
            EXPECT_TRUE(project_fonts().covers(face, drawn)) << c.text;
        }
}

TEST(Typeset, FitLineShrinksOnlyWhatIsTooWide) {
    EXPECT_EQ(fit_line(project_fonts(), Face::medium, "Пастор Иванов", 42, 1500), 42);
    const std::string wide = spaced(upper("Служение в воскресенье, начало в 10:00, малый зал, второй этаж"));
    const double size = fit_line(project_fonts(), Face::medium, wide, 36, 1500);
    EXPECT_LT(size, 36);
    EXPECT_LE(project_fonts().width(Face::medium, wide, size), 1500);
}

TEST(Letters, CaseTrimAndSpacing) {
    EXPECT_EQ(upper("ёжик и йод"), "ЁЖИК И ЙОД");
    EXPECT_EQ(lower("ЁЖИК"), "ёжик");
    EXPECT_EQ(trim_unicode("\u00A0 Слово\u2003 \n"), "Слово");
    EXPECT_EQ(spaced("Ай я"), "А й   я");
    EXPECT_EQ(composed("и\u0306"), "й");
    EXPECT_EQ(words(" a\u00A0b  c "), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace lumar::covers
