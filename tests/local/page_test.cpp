// The page itself: the headers that keep it from being framed, cached or scripted by
// anyone else, and the escaping of every value it shows from the agent's state.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "agent/local/html.hpp"
#include "agent/local/texts.hpp"
#include "tests/local/page_fixture.hpp"

namespace lumar::local::testing {
namespace {

using nlohmann::json;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SettingsPageDocument, HeadersAllowOnlyTheNoncedScriptAndNoFraming) {
    auto calls = std::make_shared<CallLog>();
    PageFixture page(recording_context(calls, {{"can_pair", true}, {"shared", true}}));
    auto first = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(first->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(first->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(first->get_header_value("Server"), "Lumar");
    for (const auto& [name, value] : first->headers) EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;

    std::string policy = first->get_header_value("Content-Security-Policy");
    EXPECT_EQ(policy.rfind("default-src 'none';", 0), 0u) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    std::smatch nonce;
    ASSERT_TRUE(std::regex_search(policy, nonce, std::regex("script-src 'nonce-([A-Za-z0-9_-]{16,})'")));
    const std::string& body = first->body;
    EXPECT_EQ(count_of(body, "<script nonce=\"" + nonce[1].str() + "\">"), 1u);
    EXPECT_NE(policy.find("style-src 'sha256-"), std::string::npos);
    // The only other script element is the data block, which browsers do not run.
    EXPECT_EQ(count_of(body, "<script"), 2u);
    EXPECT_EQ(count_of(body, "<script type=\"application/json\" id=\"page-data\">"), 1u);
    // No inline handlers or style attributes, which the policy would block.
    EXPECT_FALSE(std::regex_search(body, std::regex("<[^>]*\\s(on[a-z]+|style)\\s*=")));
    // The secret lives only in the address the person opened, never in the page.
    EXPECT_EQ(body.find(page.address().secret), std::string::npos);

    auto second = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(second);
    EXPECT_NE(second->get_header_value("Content-Security-Policy"), policy);

    auto state = page.get("/state?k=" + page.address().secret);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(state->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(state->get_header_value("Content-Security-Policy"), "default-src 'none'; frame-ancestors 'none'");
    EXPECT_EQ(json::parse(state->body), json({{"can_pair", true}, {"shared", true}}));
}

TEST(SettingsPageDocument, EveryShownValueIsEscaped) {
    const std::string hostile = "<script>alert(1)</script> & \"q\" 'a' <img src=x onerror=alert(2)>";
    const std::string escaped =
        "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; &#39;a&#39; &lt;img src=x onerror=alert(2)&gt;";
    json status = {{"church", hostile},  {"bot", hostile},      {"telegram", hostile}, {"telegram_ok", false},
                   {"pair", hostile},    {"platforms", hostile}, {"version", hostile},  {"zivaz", hostile},
                   {"lock", "open"},     {"lock_until", hostile}, {"can_pair", true}};
    PageFixture page(recording_context(std::make_shared<CallLog>(), status));
    auto answer = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(answer);
    const std::string& body = answer->body;
    EXPECT_EQ(body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(body.find("<img"), std::string::npos);
    EXPECT_EQ(count_of(body, escaped), 8u);
    EXPECT_EQ(count_of(body, texts::LOCK_OPEN_UNTIL + escaped), 1u);
    EXPECT_NE(body.find("data-telegram=\"bad\""), std::string::npos);
}

TEST(SettingsPageDocument, ScriptDataCannotCloseItsBlock) {
    std::string text = html::script_json(json{{"t", "</script><!-- & <b>"}});
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_EQ(text.find('>'), std::string::npos);
    EXPECT_EQ(text.find('&'), std::string::npos);
    EXPECT_EQ(json::parse(text)["t"], "</script><!-- & <b>");
    EXPECT_EQ(html::escape("a\xff"), "a\xEF\xBF\xBD");
}

TEST(SettingsPageDocument, PairingFormOnlyWhileThePersonCanPair) {
    struct Case {
        json status;
        bool form;
        const char* label;
    };
    const std::vector<Case> cases = {
        {{{"can_pair", true}, {"shared", true}}, true, texts::PAIR_LABEL_SHARED},
        {{{"can_pair", true}, {"shared", false}}, true, texts::PAIR_LABEL_OWN},
        {{{"can_pair", false}, {"shared", true}, {"paired", true}}, false, nullptr},
        {json::object(), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.dump());
        PageFixture page(recording_context(std::make_shared<CallLog>(), c.status));
        auto answer = page.get("/?k=" + page.address().secret);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body.find("id=\"pair-code\"") != std::string::npos, c.form);
        if (c.label) {
            EXPECT_NE(answer->body.find(html::escape(c.label)), std::string::npos);
        }
        EXPECT_NE(answer->body.find(html::escape(texts::GONE)), std::string::npos);
    }
}

TEST(SettingsPageDocument, AFailingStatusIsToldAndStillServesThePage) {
    PageContext context;
    context.status = []() -> json { throw std::runtime_error("маршрут <не> прочитан " + std::string(300, 'x')); };
    PageFixture page(std::move(context));
    auto state = page.get("/state?k=" + page.address().secret);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    std::string said = json::parse(state->body)["error"];
    EXPECT_EQ(said.rfind("маршрут <не> прочитан xxx", 0), 0u);
    EXPECT_EQ(said.size(), std::string("маршрут <не> прочитан ").size() + 178);
    auto document = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    EXPECT_NE(document->body.find(texts::STATE_UNREAD + std::string("маршрут &lt;не&gt; прочитан")), std::string::npos);
}

}  // namespace
}  // namespace lumar::local::testing
