/*
 * Tests the settings reader. It covers parse_settings turning text into ordered key and value
 * pairs, and settings_places with _load_settings finding the first settings file and applying it
 * beneath the environment. It also covers the bot key shape check and the key readers trimming
 * white space around values.
 */
#include "agent/core/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/fixtures.hpp"

namespace lumar::core {
namespace {

namespace fs = std::filesystem;

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Settings, ParsesLinesAsPeopleWriteThem) {
    // text is a file's content; expected is the pairs in file order.
    struct Case {
        std::string text;
        Pairs expected;
    } cases[] = {
        {"\xEF\xBB\xBF  LUMAR_BOT_TOKEN  =  123:abc  \n", {{"LUMAR_BOT_TOKEN", "123:abc"}}},
        {"# comment\n\nno equals sign\nA=1\r\nB = x=y\n", {{"A", "1"}, {"B", "x=y"}}},
        {"=value without key\nC=\n", {{"C", ""}}},
        {"D=caf\xFF\n", {{"D", "caf\xEF\xBF\xBD"}}},  // undecodable byte replaced, never fatal
        {"E=last line without newline", {{"E", "last line without newline"}}},
        // pasted from a web page or a messenger: no-break, thin, ideographic spaces
        {"\xC2\xA0LUMAR_BOT_TOKEN\xE2\x80\xAF=\xC2\xA0" "123:abc\xC2\xA0\xE3\x80\x80\r\n",
         {{"LUMAR_BOT_TOKEN", "123:abc"}}},
        {"F=\xE2\x80\x83" "a\xC2\xA0" "b\xE2\x80\x89\n", {{"F", "a\xC2\xA0" "b"}}},  // white space inside stays
    };
    // Per these cases, lines without an equals sign, without a key, or starting with # yield
    // nothing. A key with an empty value is kept, only the first equals sign splits, and CRLF
    // endings and a missing final newline are accepted.
    for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.expected) << c.text;
}

TEST(Settings, FirstFoundFileIsMergedAndTheEnvironmentWins) {
    testing::TempDir dir;
    fs::create_directories(dir / "exe");
    fs::create_directories(dir / "home");
    std::ofstream(dir / "exe" / "settings.txt") << "LUMAR_T_FROM_FILE=exe\nLUMAR_T_BOTH=file\nLUMAR_HOME=/elsewhere\n";
    std::ofstream(dir / "home" / "settings.txt") << "LUMAR_T_ONLY_HOME=home\n";
    ::setenv("LUMAR_T_BOTH", "environment", 1);
    ::unsetenv("LUMAR_T_FROM_FILE");
    ::unsetenv("LUMAR_T_ONLY_HOME");
    ::unsetenv("LUMAR_HOME");

    // The exe folder is given twice and the count is still three, so duplicates are dropped.
    // ASSERT stops here because the checks below rely on the exe file being the one found.
    auto places = settings_places(dir / "exe", dir / "exe", dir / "home");
    ASSERT_EQ(places.size(), 3u) << "the same folder is looked at once";
    // _load_settings returns the path it read. LUMAR_HOME from that file is not applied, and the
    // home file's key stays unset because reading stops at the first file found.
    EXPECT_EQ(_load_settings(places), dir / "exe" / "settings.txt");

    EXPECT_EQ(env("LUMAR_T_FROM_FILE"), "exe");
    EXPECT_EQ(env("LUMAR_T_BOTH"), "environment");
    EXPECT_EQ(env("LUMAR_T_ONLY_HOME", "(unset)"), "(unset)") << "only the first file is read";
    EXPECT_EQ(env("LUMAR_HOME", "(unset)"), "(unset)") << "the home folder is fixed before the file";
}

TEST(Settings, NoFileAnywhereIsFine) {
    testing::TempDir dir;
    // With no settings file in any place, the result is an empty optional rather than an error.
    EXPECT_FALSE(_load_settings(settings_places(dir / "a", dir / "b", dir / "c" / "home")).has_value());
}

TEST(Settings, BotKeyForm) {
    struct Case {
        const char* key;
        bool ok;
    } cases[] = {
        {"123456:ABC-def_1", true}, {"1:x", true},     {"123456", false},  {":abc", false},
        {"123:", false},            {"12a:xyz", false}, {"123: abc", false}, {"123:ab\tc", false},
        {"123:ab\xC2\xA0" "c", false},
    };
    // A key passes only as digits, a colon and a non-empty tail. An empty side, a letter among the
    // digits, or any white space in the tail (a space, a tab or the multi-byte case) fails it.
    for (const auto& c : cases) EXPECT_EQ(bot_key_well_formed(c.key), c.ok) << c.key;
}

TEST(Settings, KeyReadersTrimUnicodeWhiteSpace) {
    ::setenv("LUMAR_BOT_TOKEN", "\xC2\xA0 123:abc\xE2\x80\x8A\xC2\xA0", 1);
    ::setenv("LUMAR_TG_API", "\xE3\x80\x80relay\xC2\x85", 1);
    // Both readers drop the multi-byte white space around the value and keep the inner text. The
    // variables are unset afterwards so other tests see none.
    EXPECT_EQ(bot_token(), "123:abc");
    EXPECT_EQ(tg_api(), "relay");
    ::unsetenv("LUMAR_BOT_TOKEN");
    ::unsetenv("LUMAR_TG_API");
}

}  // namespace
}  // namespace lumar::core
