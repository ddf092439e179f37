/*
 * Table-driven unit tests for the pieces that shape requests to the Bot API. They cover length
 * checks on texts, captions and callback data, keyboard JSON, and the mapping of Telegram's
 * answers to typed errors. They also cover override parsing, the route's starting base, which URLs
 * get the agent key, how a refusal by the service differs from Telegram's own errors, and the
 * fake's HTML checker. Each table runs in a loop, streaming the row's inputs into any failure
 * message.
 */
#include "agent/telegram/request.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/telegram/errors.hpp"
#include "agent/telegram/keyboards.hpp"
#include "agent/telegram/route.hpp"
#include "agent/telegram/texts.hpp"
#include "tests/telegram/html_check.hpp"

namespace lumar::telegram {
namespace {

// Joins `times` copies; 32 copies of a two-byte letter make 64 bytes but 32 code points.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Gives a BadRequest's message, or an empty string when the call did not throw, so empty means
// accepted; any other exception passes through.
std::string refusal_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const BadRequest& e) {
        return e.what();
    }
    return "";
}

// The rows set the text limit at 4096 code points and the caption limit at 1024. HTML is counted
// after markup: 4096 "&lt;" are 16384 bytes but 4096 visible characters and pass, while the same
// text sent plain is refused. Four-byte emoji count once each. An empty text is refused, but an
// empty caption is not.
TEST(Limits, CountCodePointsOfWhatThePersonSees) {
    struct Case {
        std::string text;
        bool html;
        std::size_t limit;
        bool caption;
        bool refused;
    } cases[] = {
        {repeat("ж", 4096), false, TEXT_LIMIT, false, false},
        {repeat("ж", 4097), false, TEXT_LIMIT, false, true},
        {"<b>" + repeat("ж", 4096) + "</b>", true, TEXT_LIMIT, false, false},
        {repeat("&lt;", 4096), true, TEXT_LIMIT, false, false},
        {repeat("&lt;", 4096), false, TEXT_LIMIT, false, true},
        {repeat("🎬", 1024), false, CAPTION_LIMIT, true, false},
        {repeat("🎬", 1025), false, CAPTION_LIMIT, true, true},
        {"", false, TEXT_LIMIT, false, true},
        {"", false, CAPTION_LIMIT, true, false},
    };
    for (const auto& c : cases) {
        // check_length is called only for whether it throws.
        bool refused = !refusal_of([&] { check_length(c.text, c.html, c.limit, c.caption); }).empty();
        EXPECT_EQ(refused, c.refused) << c.text.substr(0, 40) << " html=" << c.html;
    }
}

// Callback data is counted in bytes: 32 two-byte letters make 64 bytes and pass, 33 make 66 and
// are refused, and empty data is refused as well.
TEST(Limits, CallbackDataIsCountedInBytes) {
    EXPECT_NO_THROW(check_callback_data(repeat("ж", 32)));
    EXPECT_THROW(check_callback_data(repeat("ж", 33)), BadRequest);
    EXPECT_THROW(check_callback_data(""), BadRequest);
    // "plan:" plus sixty letters is 65 bytes, one past the 64 allowed above, so markup_json must
    // check every button while building.
    InlineKeyboard kb{{{InlineButton::callback("Да", "plan:" + repeat("x", 60))}}};
    EXPECT_THROW(markup_json(kb), BadRequest) << "a keyboard Telegram would refuse is never sent";
}

// Reply rows become an array of arrays of objects with text, flagged persistent and resized.
// RemoveKeyboard sets remove_keyboard, and an empty Markup gives JSON null. Each inline button
// carries only the field of its kind: callback_data, url, or web_app.url.
TEST(Keyboards, ReplyKeyboardIsPersistentAndResizedAndInlineButtonsCarryTheirKind) {
    auto reply = markup_json(ReplyKeyboard{{{"🎬 Новый эфир"}, {"🟢 YouTube", "⚪ VK"}}});
    EXPECT_EQ(reply["keyboard"][1][0]["text"], "🟢 YouTube");
    EXPECT_EQ(reply["is_persistent"], true);
    EXPECT_EQ(reply["resize_keyboard"], true);
    EXPECT_EQ(markup_json(RemoveKeyboard{})["remove_keyboard"], true);
    EXPECT_TRUE(markup_json(Markup{}).is_null());
    auto inline_kb = markup_json(InlineKeyboard{{{InlineButton::callback("Отмена", "cancel"),
                                                  InlineButton::link("Открыть", "https://lumar.test/x"),
                                                  InlineButton::app("Страница", "https://lumar.test/seal")}}});
    const auto& row = inline_kb["inline_keyboard"][0];
    EXPECT_EQ(row[0]["callback_data"], "cancel");
    EXPECT_EQ(row[1]["url"], "https://lumar.test/x");
    EXPECT_EQ(row[2]["web_app"]["url"], "https://lumar.test/seal");
    EXPECT_FALSE(row[1].contains("callback_data"));
}

// result_of returns the result member of an ok answer; otherwise it throws a TelegramError whose
// kind follows error_code. 400, 401, 403, 429 and 502 get their own kinds, and 404 gets the
// general TelegramAPIError. An HTML page, a non-boolean ok, or a JSON array is a decode error.
TEST(Answers, TelegramErrorsBecomeTypedErrors) {
    EXPECT_EQ(result_of(R"({"ok":true,"result":{"id":5}})")["id"], 5);
    struct Case {
        std::string body;
        std::string kind;
    } cases[] = {
        {R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})", "TelegramBadRequest"},
        {R"({"ok":false,"error_code":401,"description":"Unauthorized"})", "TelegramUnauthorizedError"},
        {R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})",
         "TelegramForbiddenError"},
        {R"({"ok":false,"error_code":429,"description":"Too Many Requests","parameters":{"retry_after":7}})",
         "TelegramRetryAfter"},
        {R"({"ok":false,"error_code":502,"description":"Bad Gateway"})", "TelegramServerError"},
        {R"({"ok":false,"error_code":404,"description":"Not Found"})", "TelegramAPIError"},
        {"<html>502 Bad Gateway</html>", "TelegramDecodeError"},
        {R"({"ok":"yes"})", "TelegramDecodeError"},
        {R"([1,2])", "TelegramDecodeError"},
    };
    for (const auto& c : cases) {
        try {
            result_of(c.body);
            // Reached only if result_of returned, which no row expects.
            ADD_FAILURE() << c.body;
        } catch (const TelegramError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.body;
        }
    }
    // Catches the exact types to read their fields: seconds() is retry_after from parameters, and
    // a BadRequest keeps Telegram's description as its message.
    try {
        result_of(R"({"ok":false,"error_code":429,"description":"Too Many Requests","parameters":{"retry_after":7}})");
    } catch (const RetryAfter& e) {
        EXPECT_EQ(e.seconds(), 7);
    }
    try {
        result_of(R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})");
    } catch (const BadRequest& e) {
        EXPECT_STREQ(e.what(), "Bad Request: chat not found") << "Telegram's description is kept";
    }
    // RelayRefused derives from NetworkError, so handlers of network failures also catch a refusal
    // by the service.
    RelayRefused refused;
    EXPECT_STREQ(refused.what(), REFUSED_WHY);
    EXPECT_NE(dynamic_cast<const NetworkError*>(&refused), nullptr) << "a refusal by the service is a network failure";
}

TEST(Override, TableOfValues) {
    struct Case {
        std::string value;
        Override::Kind kind;
        std::string address;
        bool understood;
    } cases[] = {
        {"", Override::automatic, "", true},
        {"  AUTO ", Override::automatic, "", true},
        {"direct", Override::direct, "", true},
        {" Relay", Override::relay, "", true},
        {"https://tg.example.test/", Override::url, "https://tg.example.test", true},
        {"HTTP://Proxy.test:8080//", Override::url, "HTTP://Proxy.test:8080", true},
        {"через сервер", Override::automatic, "", false},
        {"ftp://x", Override::automatic, "", false},
    };
    for (const auto& c : cases) {
        auto got = parse_override(c.value);
        EXPECT_EQ(got.kind, c.kind) << c.value;
        EXPECT_EQ(got.address, c.address) << c.value;
        EXPECT_EQ(got.understood, c.understood) << c.value;
    }
}

// Builds a Route with no worker pool and a fixed token and server; the agent key lambda reads
// `key` when called, so a test can clear it after construction.
struct RouteAt {
    // io and key are declared before route so both exist when route's initializer uses them.
    boost::asio::io_context io;
    std::string key = "agent-key-1";
    Route route;
    RouteAt(std::string override_text, bool shared, std::string prefer = {})
        : route(io.get_executor(), nullptr, net::Client(),
                RouteOptions{.token = "123456:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi",
                             .server = "https://lumar.test/",
                             .override_text = std::move(override_text),
                             .shared = shared,
                             .prefer = std::move(prefer),
                             .agent_key = [this] { return key; }}) {}
};

// Both shared rows start at the server's gw path, whatever the override or memory, and use
// SHARED_TOKEN. Otherwise an understood override wins: direct means Telegram's own host, relay the
// server's tgapi path, and a url is used itself. Automatic, or an override not understood, follows
// `prefer` and starts direct when it is empty.
TEST(Route, StartingBaseFollowsOverrideSharedModeAndMemory) {
    struct Case {
        std::string override_text;
        bool shared;
        std::string prefer;
        std::string base;
    } cases[] = {
        {"", false, "", "https://api.telegram.org"},
        {"", false, "relay", "https://lumar.test/tgapi"},
        {"auto", false, "direct", "https://api.telegram.org"},
        {"relay", false, "", "https://lumar.test/tgapi"},
        {"direct", false, "relay", "https://api.telegram.org"},
        {"https://tg.example.test/", false, "relay", "https://tg.example.test"},
        {"nonsense", false, "relay", "https://lumar.test/tgapi"},
        {"direct", true, "", "https://lumar.test/gw"},
        {"", true, "direct", "https://lumar.test/gw"},
    };
    for (const auto& c : cases) {
        RouteAt at(c.override_text, c.shared, c.prefer);
        EXPECT_EQ(at.route.base(), c.base) << c.override_text << " shared=" << c.shared << " prefer=" << c.prefer;
    }
    RouteAt shared("", true);
    EXPECT_EQ(shared.route.token(), SHARED_TOKEN);
}

// A URL is the service's when it is https on the server's host at the default port, whatever its
// path; plain http, another port or another host is not. headers_for adds the key only for such
// URLs and adds none once the key is empty.
TEST(Route, AgentKeyGoesOnlyToTheService) {
    RouteAt own("", false);
    struct Case {
        std::string url;
        bool ours;
    } cases[] = {
        {"https://api.telegram.org/bot1:x/getMe", false},
        {"https://API.Telegram.org:443/file/bot1:x/a.jpg", false},
        {"https://lumar.test/tgapi/bot1:x/getMe", true},
        {"https://lumar.test:443/api/agent/checkin", true},
        {"https://lumar.test/tgapix/bot1:x/getMe", true},
        {"http://lumar.test/tgapi/bot1:x/getMe", false},
        {"https://lumar.test:8443/tgapi", false},
        {"https://elsewhere.test/tgapi/bot1:x/getMe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(own.route.ours(c.url), c.ours) << c.url;
        EXPECT_EQ(own.route.headers_for(c.url).empty(), !c.ours) << c.url;
    }
    own.key.clear();
    EXPECT_TRUE(own.route.headers_for("https://lumar.test/tgapi/bot1:x/getMe").empty());

    // Even a forced address on Telegram's host never gets the key.
    RouteAt forced("https://api.telegram.org", false);
    EXPECT_TRUE(forced.route.headers_for("https://api.telegram.org/bot1:x/getMe").empty());
    // In shared mode the key goes to the gateway path, and still not to Telegram's host.
    RouteAt shared("", true);
    EXPECT_EQ(shared.route.headers_for("https://lumar.test/gw/bot8:gqzxk/getMe").at(0).value, "agent-key-1");
    EXPECT_TRUE(shared.route.headers_for("https://api.telegram.org/bot8:gqzxk/getMe").empty());
}

// In these rows a refusal needs a service URL whose 401 or 403 body is not a Telegram error
// object: an HTML page, a bare word, or JSON without ok. Telegram's own 401/403 JSON passed
// through the relay is not a refusal, a relay 502 page is not one, and nothing from Telegram's
// host is.
TEST(Route, RefusalIsToldByTheBodyNotTheStatus) {
    RouteAt at("", false);
    const std::string relay = "https://lumar.test/tgapi/bot1:x/getMe";
    const std::string direct = "https://api.telegram.org/bot1:x/getMe";
    const std::string telegram_401 = R"({"ok":false,"error_code":401,"description":"Unauthorized"})";
    struct Case {
        std::string url;
        int status;
        std::string body;
        bool refusal;
    } cases[] = {
        {relay, 401, "<html>401 Unauthorized</html>", true},
        {relay, 403, "Forbidden", true},
        {relay, 401, telegram_401, false},
        {relay, 403, R"({"ok":false,"error_code":403,"description":"Forbidden"})", false},
        {relay, 502, "<html>502</html>", false},
        {relay, 401, R"({"detail":"unknown agent"})", true},
        {direct, 401, "<html>401</html>", false},
        {direct, 401, telegram_401, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at.route.refusal(c.url, c.status, c.body), c.refusal) << c.url << " " << c.status << " " << c.body;
    }
}

// The checker must refuse a bare '<' or '&', an unclosed or crossed tag, an unknown tag, a stray
// end tag and an unknown entity, yet accept a lone '>' as in an arrow.
TEST(FakeTelegramHtml, RefusesWhatTelegramCannotParse) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"<b>Эфир</b> в 10:00 &amp; <i>молитва</i>", true},
        {"<a href=\"https://x.test\">ссылка</a> &lt;3 &#128512; &quot;", true},
        {"<b>жирный <i>вложенный</i></b>", true},
        {"5 < 6", false},
        {"Пётр & Павел", false},
        {"<b>не закрыт", false},
        {"<b><i>крест</b></i>", false},
        {"<div>блок</div>", false},
        {"</b>", false},
        {"&unknown;", false},
        {"стрелка -> сюда", true},
    };
    for (const auto& c : cases) EXPECT_EQ(!testing::html_problem(c.text).has_value(), c.ok) << c.text;
    // Tags drop out and &amp; decodes to '&'.
    EXPECT_EQ(testing::html_visible("<b>Эфир</b> &amp; X"), "Эфир & X");
}

}  // namespace
}  // namespace lumar::telegram
