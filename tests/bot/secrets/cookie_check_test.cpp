#include "agent/bot/secrets/cookie_check.hpp"

#include <gtest/gtest.h>

namespace lumar::bot {
namespace {

// Ordinary words in a RUTUBE dialog stay in the chat; anything that may be a login is
// taken as one.
TEST(CookieCheck, NamesOrALongRunOfValueCharactersAreValues) {
    struct Case {
        const char* text;
        bool values;
    };
    const Case cases[] = {
        {"Привет", false},
        {"а где окно? я не вижу ничего", false},
        {"а как подключить?", false},
        {"JWT", true},
        {"JWT=abc", true},
        {"RefreshToken", true},
        {"refreshToken: x", true},
        {"CsrfToken", true},
        {"моё значение jwt здесь", true},
        {"eyJhbGciOiJIUzI1NiJ9", true},
        {"abc/def+ghi=jkl%mn", true},
        {"abcdefgh+/=%._-1", true},  // sixteen of the value characters
        {"abcdefghijklmno", false},  // fifteen: one short
        {"short.token_1", false},
        {"abcdefgh ijklmnopq", false},
        {"abcdefghабвгijklmnop", false},  // the run is broken by letters no value holds
        {"Здравствуйтездравствуйте", false},
        {"ёёёёёёёёёёёёёёёёёёёё", false},
        {"", false},
        {"jw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_cookies(c.text), c.values);
    }
}

}  // namespace
}  // namespace lumar::bot
