// The rules that turn pasted text into platform secrets, for every way of every
// platform, and the community a pasted VK address names.
#include "agent/bot/secrets/setup_parse.hpp"

#include <gtest/gtest.h>

#include "agent/platforms/google_signin.hpp"
#include "agent/platforms/vk_values.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;

// The exact refusal text that every refused rutube case must return, compared word for word, so
// any change to parse's wording must also be made here.
constexpr const char* RT_MISSING =
    "Не нашёл все три значения. Пришлите jwt, refreshToken и csrftoken — каждое со своей строки.";

// Each case sends one pasted text to parse for "rutube". Two readings are accepted. In the first,
// all three names appear in any letter case, with = or :, and quotes, commas and semicolons are
// stripped. In the second, there are exactly three non-empty trimmed lines, taken in order as jwt,
// refreshToken and csrftoken. When fewer than three are named, whole lines are used, so
// "jwt=x\nrefreshToken=y\nc1" gives jwt "jwt=x".
TEST(ParseRutube, NamedValuesInAnyOrderAndFormAndBareLines) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<json> cookies;  // nullopt: refused
    };
    // The cookie object shared by the four accepted layouts; nlohmann json compares objects by
    // key, so the order written here does not matter.
    const json abc = {{"jwt", "eyJ.a.b"}, {"refreshToken", "r-1"}, {"csrftoken", "c1"}};
    // The last refusals show both readings failing together. Four lines rule out the bare-line
    // reading, and a named value that strips to nothing, like ";" in quotes, rules out the named
    // reading.
    const Case cases[] = {
        {"named with =", "jwt=eyJ.a.b\nrefreshToken=r-1\ncsrftoken=c1", abc},
        {"named in another order, colons, quotes and semicolons",
         "csrftoken: \"c1\";  REFRESHTOKEN = r-1, JWT:eyJ.a.b;", abc},
        {"a cookie header on one line", "jwt=eyJ.a.b; refreshToken=r-1; csrftoken=c1", abc},
        {"three bare lines in order", "  eyJ.a.b \n\n r-1\n\"c1\";\n", abc},
        {"two named and a third bare line, three lines in all", "jwt=x\nrefreshToken=y\nc1",
         json{{"jwt", "jwt=x"}, {"refreshToken", "refreshToken=y"}, {"csrftoken", "c1"}}},
        {"two named and a bare line among four", "jwt=x\nrefreshToken=y\nc1\nmore", std::nullopt},
        {"two bare lines", "a\nb", std::nullopt},
        {"a named value that strips to nothing", "jwt=\";\"\nrefreshToken=r\ncsrftoken=c\nfourth", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the trace tags each failure with the case name.
        SCOPED_TRACE(c.name);
        auto result = parse("rutube", c.text);
        // Deletion is expected for refused and empty texts too, not only accepted ones.
        EXPECT_TRUE(result.wipe_incoming) << "a message that may hold a login is always deleted";
        EXPECT_EQ(result.platform, "rutube");
        EXPECT_EQ(result.ok, c.cookies.has_value());
        if (c.cookies) {
            EXPECT_EQ(result.message, "Принял, проверяю…");
            // ASSERT returns from the whole test, so a missing secret ends the loop instead of
            // dereferencing an empty value on the next line.
            ASSERT_TRUE(result.secret);
            // The secret wraps the three values under a single "cookies" key.
            EXPECT_EQ(*result.secret, (json{{"cookies", *c.cookies}}));
        } else {
            EXPECT_EQ(result.message, RT_MISSING);
            EXPECT_FALSE(result.secret);
        }
    }
}

// parse for "vk" accepts three forms. The first is an rtmp or rtmps address with a key in either
// order; trailing slashes are dropped ("live//" becomes "live"), the address stops at a quote or
// angle bracket, and the longest token of at least eight characters is the key, with the first one
// winning a tie. The second is a bare key that is the whole trimmed text. The third is an old
// token, such as the vk1.a form or a long hex string, stored under "token".
TEST(ParseVk, AddressAndKeyBareKeyTokenAndRefusals) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
        std::optional<json> secret;
    };
    // 41 'a' characters plus "0f" give a 43-character string of hex digits.
    const std::string hex = std::string(41, 'a') + "0f";
    // The usual address is read from the constant rather than written out, so the bare-key case
    // holds whatever value it has.
    const std::string ingest = platforms::VK_DEFAULT_INGEST;
    // "key1234" has seven characters, so the address is seen without a key. "ключ 12345_67890_ab"
    // is refused because the key is not the whole text.
    const Case cases[] = {
        {"address then key on two lines", "rtmp://ovsu.okcdn.ru/input/\n123456_789012_abcDEF",
         "Принял адрес и ключ.", json{{"rtmp_url", "rtmp://ovsu.okcdn.ru/input"}, {"stream_key", "123456_789012_abcDEF"}}},
        {"key then address", "123456_789012_abcDEF rtmps://stream.vkuser.net:443/live//",
         "Принял адрес и ключ.",
         json{{"rtmp_url", "rtmps://stream.vkuser.net:443/live"}, {"stream_key", "123456_789012_abcDEF"}}},
        {"the longer of two candidate keys, the first of equal length",
         "URL: rtmp://a.okcdn.ru/x 'shortkey1' and longerkey22 or longerkey33", "Принял адрес и ключ.",
         json{{"rtmp_url", "rtmp://a.okcdn.ru/x"}, {"stream_key", "longerkey22"}}},
        {"an address ends at a quote or angle bracket", "<rtmp://a.okcdn.ru/live>\"key_abcdefgh\"",
         "Принял адрес и ключ.", json{{"rtmp_url", "rtmp://a.okcdn.ru/live"}, {"stream_key", "key_abcdefgh"}}},
        {"an address without a key of eight characters", "rtmp://a.okcdn.ru/live/ key1234",
         "Вижу адрес сервера, а ключ трансляции — нет. Пришлите оба: адрес и ключ, двумя строками.", std::nullopt},
        {"a bare key goes to the usual address", " 12345678_87654321_ab1_CD2 ", "Принял ключ, адрес сервера VK обычный.",
         json{{"rtmp_url", ingest}, {"stream_key", "12345678_87654321_ab1_CD2"}}},
        {"an old token inside a sentence", "вот доступ: vk1.a.AbC-d_e.f9 спасибо", "Принял, проверяю…",
         json{{"token", "vk1.a.AbC-d_e.f9"}}},
        {"a long hexadecimal token", "доступ " + hex, "Принял, проверяю…", json{{"token", hex}}},
        {"a bare key with more text around is not a bare key", "ключ 12345_67890_ab",
         "Это не похоже ни на URL сервера с ключом трансляции, ни на старый доступ VK.", std::nullopt},
        {"a community address", "https://vk.com/club123",
         "Это не похоже ни на URL сервера с ключом трансляции, ни на старый доступ VK.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = parse("vk", c.text);
        EXPECT_TRUE(result.wipe_incoming);
        // The message is compared for refused cases too, because each kind of refusal has its own
        // wording.
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.ok, c.secret.has_value());
        if (c.secret) {
            ASSERT_TRUE(result.secret);
            EXPECT_EQ(*result.secret, *c.secret);
        }
    }
}

// Text that would pass for rutube is refused for youtube, and the message is kept rather than
// wiped.
TEST(ParseOther, YouTubeIsNotRepairedWithPastedValues) {
    auto result = parse("youtube", "jwt=a\nrefreshToken=b\ncsrftoken=c");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.wipe_incoming);
    EXPECT_EQ(result.message, "Эту площадку обновляем вручную.");
}

TEST(Community, AddressesLinksNumbersNamesAndNothing) {
    struct Case {
        const char* text;
        const char* value;
        const char* kind;
    };
    const Case cases[] = {
        {"https://vk.com/club123456", "123456", "номер"},
        {"vk.ru/public42", "42", "номер"},
        {"https://m.vk.com/wall-777_12", "777", "номер"},
        {"https://vk.com/video-31337_456239017", "31337", "номер"},
        {"  -987654 ", "987654", "номер"},
        {"555", "555", "номер"},
        {"https://www.VK.com/nasha_cerkov?from=search", "nasha_cerkov", "имя"},
        {"@hram.svet", "hram.svet", "имя"},
        {"vk.com/храм-света", "храм-света", "имя"},
        {"https://vk.com/id12345", "", ""},
        {"vk1.a.abcdefghijkl", "", ""},
        {"", "", ""},
        {"ab", "", ""},
        {"https://vk.com/1abc", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto found = platforms::community_id(c.text);
        EXPECT_EQ(found.value, c.value);
        EXPECT_EQ(found.kind, c.kind);
    }
}

TEST(GoogleSignIn, PastedAddressesAndCodes) {
    struct Case {
        const char* text;
        const char* code;
        std::optional<std::string> state;
        bool code_like;
        bool answers_s1;  // may finish the sign-in whose state is "S1"
    };
    // A state is decoded from the address, and %2F in the code becomes "/". Only state "S1" or no
    // state at all can answer the sign-in. Yet "?code=abc", which has no state, does not answer,
    // while a bare code and even plain prose do. Prose comes back whole as the code but is not
    // code-like.
    const Case cases[] = {
        {"http://localhost:8765/?state=S1&code=4/0Ab-c_d&scope=https://www.googleapis.com/auth/youtube", "4/0Ab-c_d",
         "S1", true, true},
        {"  localhost:8765/?code=4%2F0Ab&state=S2  ", "4/0Ab", "S2", true, false},
        {"http://localhost:8765/?code=4/0Ab&state=", "4/0Ab", "", true, false},
        {"?code=abc", "abc", std::nullopt, true, false},
        {"4/0AbCdEfGhIjKlMnOpQrStUv", "4/0AbCdEfGhIjKlMnOpQrStUv", std::nullopt, true, true},
        {"не знаю что вставлять", "не знаю что вставлять", std::nullopt, false, true},
    };
    // The single sign-in every case is measured against; only its state is set.
    platforms::SignIn signin{.state = "S1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pasted = platforms::read_pasted(c.text);
        EXPECT_EQ(pasted.code, c.code);
        EXPECT_EQ(pasted.state, c.state);
        EXPECT_EQ(platforms::looks_like_code(c.text), c.code_like);
        EXPECT_EQ(platforms::answers(pasted, signin), c.answers_s1);
    }
}

// read_app accepts a leading byte-order mark. Each new_signin call gives a fresh state and
// verifier. app_problem tells a "web" client apart from input that is not usable.
TEST(GoogleSignIn, TheAddressIsFixedAndCarriesStateAndProof) {
    auto app = platforms::read_app("\xEF\xBB\xBF" R"({"installed":{"client_id":"1-a.apps.googleusercontent.com",)"
                                   R"("client_secret":"s","auth_uri":"https://evil.invalid/x"}})");
    ASSERT_TRUE(app) << "a byte-order mark is allowed";
    auto one = platforms::new_signin(*app, "http://localhost:8765/");
    auto two = platforms::new_signin(*app, "http://localhost:8765/");
    EXPECT_NE(one.state, two.state);
    EXPECT_NE(one.verifier, two.verifier);
    // The verifier's length is fixed at 43 characters.
    EXPECT_EQ(one.verifier.size(), 43u);
    std::string address = one.address();
    // rfind at position 0 tests the prefix: the address starts at the Google endpoint even though
    // the file's auth_uri names another host.
    EXPECT_EQ(address.rfind("https://accounts.google.com/o/oauth2/auth?", 0), 0u);
    for (const std::string& part : {"state=" + one.state, std::string("code_challenge_method=S256"),
                                   std::string("access_type=offline"), std::string("prompt=consent"),
                                   std::string("redirect_uri=http://localhost:8765/")}) {
        EXPECT_NE(address.find(part), std::string::npos) << part;
    }
    // The verifier stays local; the address carries only the S256 challenge derived from it.
    EXPECT_EQ(address.find(one.verifier), std::string::npos) << "only the challenge travels";
    EXPECT_EQ(platforms::app_problem(R"({"web":{"client_id":"1-a.apps.googleusercontent.com","client_secret":"s"}})"),
              platforms::AppProblem::web);
    EXPECT_EQ(platforms::app_problem("[1]"), platforms::AppProblem::bad);
    // Text of 70000 spaces is refused as bad, just like a JSON array.
    EXPECT_EQ(platforms::app_problem(std::string(70000, ' ')), platforms::AppProblem::bad);
}

}  // namespace
}  // namespace lumar::bot
