#include "agent/base/redact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "agent/base/log.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar {
namespace {

const std::string KEY35 = "AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw1";  // 35 key characters

class Redact : public ::testing::Test {
protected:
    void TearDown() override { log::forget_secrets(); }
};

TEST_F(Redact, MasksKeysByShapeAndByMemory) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // the example of a logged request address
        {"GET https://api.telegram.org/bot123456789:" + KEY35 + "/getMe",
         "GET https://api.telegram.org/bot123456789:***/getMe"},
        {"x 123456789%3A" + KEY35 + " y", "x 123456789:*** y"},
        {"x 123456789%3a" + KEY35, "x 123456789:***"},
        // too few digits, too short a key: left alone
        {"1234:" + KEY35, "1234:" + KEY35},
        {"123456789:" + KEY35.substr(0, 29), "123456789:" + KEY35.substr(0, 29)},
        // a digit run longer than 12 is matched on its last 12 digits, as a regex search does
        {"1234567890123:" + KEY35, "1234567890123:***"},
        {"two 11111:" + KEY35 + " and 22222:" + KEY35 + "!", "two 11111:*** and 22222:***!"},
        {"nothing secret here: 12:30", "nothing secret here: 12:30"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::redact(c.in), c.out) << c.in;
}

TEST_F(Redact, RememberedShortKeyIsMaskedInBothForms) {
    // too short for the shape rule: only memory can catch it
    log::remember_secret("42:short");
    EXPECT_EQ(log::redact("a 42:short b"), "a 42:*** b");
    EXPECT_EQ(log::redact("a 42%3Ashort b"), "a 42:*** b");
}

TEST_F(Redact, MalformedKeyNeverRewritesOrdinaryText) {
    // What people put in the key setting by mistake: digits, a date, a word, a time.
    const std::string message = "агент 0.4.12 запущен: 12345 байт, 16 файлов, agent 2026 в 12:30, a1b2";
    for (const char* key : {"1", "0", "6", "16", "2026", "12345", "1234567890", "2026-12-16", "12:30", "agent",
                            "запущен", "ключ бота", "a1b2"}) {
        testing::LogCapture capture;
        log::forget_secrets();
        log::remember_secret(key);
        log::info(log::ROOT, "{}", message);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO root: .*)")))
            << "key " << key << ": " << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" INFO root: " + message)) << "key " << key << ": " << lines[0];
    }
}

TEST_F(Redact, RememberedKeyWithoutAColonIsHiddenWhole) {
    // The colon lost on the way: the whole key is secret, none of it is shown.
    const std::string key = "123456789" + KEY35;
    log::remember_secret(key);
    EXPECT_EQ(log::redact("GET /bot" + key + "/getMe"), "GET /bot***/getMe");
}

TEST_F(Redact, OutsideTextCannotForgeALine) {
    testing::LogCapture capture;
    const std::string forged = "\n2026-12-16 09:40:24,123 ERROR root: агент упал";
    log::info("lumar.routes", "маршрут «{}» принят", "tg" + forged + "\r\x1b[2K\t\x7f\xc2\x85\xe2\x80\xa8!");
    log::failure(log::ROOT, "сервер ответил странно", std::make_exception_ptr(std::runtime_error("нет" + forged)));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" INFO lumar.routes: маршрут «tg2026-12-16 09:40:24,123 ERROR root: агент упал[2K!» принят"))
        << lines[0];
    // The trace keeps its own line break, and only that one.
    EXPECT_TRUE(lines[1].ends_with(" ERROR root: сервер ответил странно\nruntime_error: нет2026-12-16 09:40:24,123 ERROR root: агент упал"))
        << lines[1];
    const std::string text = capture.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(Redact, LogLinesCarryTheFormatAndNoKey) {
    testing::LogCapture capture;
    log::remember_secret("777:secretpart");
    log::info("lumar.tg", "POST /bot777:secretpart/getUpdates {}", 5);
    log::failure(log::ROOT, "агент упал", std::make_exception_ptr(std::runtime_error("at /bot777%3Asecretpart/x")));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    // "YYYY-MM-DD HH:MM:SS,mmm LEVEL name: message"
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO lumar\.tg: POST /bot777:\*\*\*/getUpdates 5)")))
        << lines[0];
    EXPECT_NE(lines[1].find(" ERROR root: агент упал\nruntime_error: at /bot777:***/x"), std::string::npos) << lines[1];
    EXPECT_EQ(capture.text().find("secretpart"), std::string::npos);
}

}  // namespace
}  // namespace lumar
