// The page itself: the headers that keep it from being framed, cached or scripted by
// anyone else, and the escaping of every value it shows from the agent's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "agent/local/html.hpp"
#include "agent/local/page_broadcast.hpp"
#include "agent/local/page_document.hpp"
#include "agent/local/page_parts.hpp"
#include "agent/local/speed_words.hpp"
#include "agent/local/texts.hpp"
#include "tests/local/page_fixture.hpp"

namespace lumar::local::testing {
namespace {

using nlohmann::json;

// Counts overlapping matches, because each search resumes one byte after the last match rather
// than after its end. For example, count_of("aaa", "aa") is 2.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each call builds its own fixture, so the page is drawn from this status alone. A failed fetch is
// recorded without stopping the test and yields an empty body, which the later searches simply
// fail to match.
std::string page_of(const json& status) {
    PageFixture page(recording_context(std::make_shared<CallLog>(), status));
    auto answer = page.get("/?k=" + page.address().secret);
    EXPECT_TRUE(answer);
    return answer ? answer->body : std::string();
}

// The markup between `open` and `close`, empty when `open` is not there.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    // The result starts at `open` and stops just before `close`, which is searched only after
    // `open`. If `close` is absent, everything from `open` to the end is returned. For example,
    // between("a<main>x</main>", "<main>", "</main>") is "<main>x".
    auto from = text.find(open);
    if (from == std::string::npos) return "";
    auto to = text.find(close, from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// One card of the page, from its opening tag to its end.
std::string card(const std::string& page, const std::string& id) {
    // The card is found by its id attribute, then the nearest "<section" before it. The slice
    // stops before the first "</section>" after the id, so that closing tag is not part of the
    // result. An unknown id gives an empty string.
    auto at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "";
    auto from = page.rfind("<section", at);
    return page.substr(from, page.find("</section>", at) - from);
}

// Returns the first data-key attribute in the markup. When there is none, the search fails and the
// unmatched group reads as an empty string.
std::string key_of(const std::string& card_markup) {
    std::smatch key;
    std::regex_search(card_markup, key, std::regex("data-key=\"([^\"]*)\""));
    return key[1];
}

// The ids of the cards in a column, in order.
std::vector<std::string> cards_in(const std::string& column) {
    // Only sections written with the class attribute first and then an id of lowercase letters and
    // hyphens are counted. Any card drawn in another shape would drop out of the list.
    std::vector<std::string> ids;
    std::regex card_id("<section class=\"[^\"]*\" id=\"([a-z-]+)\"");
    for (std::sregex_iterator it(column.begin(), column.end(), card_id), end; it != end; ++it) {
        ids.push_back((*it)[1]);
    }
    return ids;
}

// A paired church in shared mode; each case changes what it looks at.
json steps_status() {
    // This baseline gives YouTube a healthy state with a project file, so its step key is
    // "ok|-|app". RUTUBE and VK are off, OBS has not been seen and nothing is on the air, so no
    // step-air card appears.
    return {{"shared", true},   {"keys", true},   {"paired", true},       {"can_pair", false},
            {"lock", "off"},    {"yt_app", true}, {"telegram_ok", true}, {"telegram", "через сервер Лумара"},
            {"pair", "аккаунт @owner"},
            {"health", {{"youtube", "ok"}, {"rutube", "off"}, {"vk", "off"}}},
            {"obs_server", "rtmp://127.0.0.1:1935/"}, {"obs_key", "live"}, {"obs_seen", false},
            {"air", {{"live", false}, {"push", json::array()}}}};
}

TEST(SettingsPageDocument, HeadersAllowOnlyTheNoncedScriptAndNoFraming) {
    auto calls = std::make_shared<CallLog>();
    // This status is both what the page draws and what /state must echo back unchanged at the end
    // of the test.
    PageFixture page(recording_context(calls, {{"can_pair", true}, {"shared", true}}));
    auto first = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(first->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(first->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(first->get_header_value("Server"), "Lumar");
    // rfind with position 0 tests for a prefix, so no header may start with "Access-Control-". Any
    // cross-origin header at all fails the test.
    for (const auto& [name, value] : first->headers) EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;

    std::string policy = first->get_header_value("Content-Security-Policy");
    // The policy must open by denying everything by default, so every source it allows is an
    // explicit exception.
    EXPECT_EQ(policy.rfind("default-src 'none';", 0), 0u) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    std::smatch nonce;
    // The nonce must be at least 16 characters from the URL-safe base64 alphabet. Its captured
    // value is then matched against the script tag in the body.
    ASSERT_TRUE(std::regex_search(policy, nonce, std::regex("script-src 'nonce-([A-Za-z0-9_-]{16,})'")));
    const std::string& body = first->body;
    // Exactly one script element carries the nonce. A second executable script, or a nonce
    // mismatch, fails here.
    EXPECT_EQ(count_of(body, "<script nonce=\"" + nonce[1].str() + "\">"), 1u);
    // Styles are allowed by hash rather than by 'unsafe-inline'. This is why the body may carry no
    // style attributes, as checked below.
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
    // A second load of the same page must get a fresh nonce, so a nonce seen once cannot be
    // reused.
    EXPECT_NE(second->get_header_value("Content-Security-Policy"), policy);

    auto state = page.get("/state?k=" + page.address().secret);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(state->get_header_value("Cache-Control"), "no-store");
    // The JSON endpoint gets the narrower policy with no script or style sources at all, since it
    // serves no markup.
    EXPECT_EQ(state->get_header_value("Content-Security-Policy"), "default-src 'none'; frame-ancestors 'none'");
    EXPECT_EQ(json::parse(state->body), json({{"can_pair", true}, {"shared", true}}));
}

TEST(SettingsPageDocument, EveryShownValueIsEscaped) {
    const std::string hostile = "<script>alert(1)</script> & \"q\" 'a' <img src=x onerror=alert(2)>";
    // The five characters <, >, &, " and ' become entities, with the apostrophe written
    // numerically as &#39;.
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
    // The status has eight string fields holding the hostile value: church, bot, telegram, pair,
    // platforms, version, zivaz and lock_until. The count of eight means each appears only in
    // escaped form.
    EXPECT_EQ(count_of(body, escaped), 8u);
    // With the lock open, lock_until is shown straight after the LOCK_OPEN_UNTIL text.
    EXPECT_EQ(count_of(body, texts::LOCK_OPEN_UNTIL + escaped), 1u);
    // With telegram_ok false, the page marks Telegram with the attribute data-telegram="bad".
    EXPECT_NE(body.find("data-telegram=\"bad\""), std::string::npos);
}

TEST(SettingsPageDocument, ScriptDataCannotCloseItsBlock) {
    std::string text = html::script_json(json{{"t", "</script><!-- & <b>"}});
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_EQ(text.find('>'), std::string::npos);
    EXPECT_EQ(text.find('&'), std::string::npos);
    EXPECT_EQ(json::parse(text)["t"], "</script><!-- & <b>");
    // The lone byte 0xFF is not valid UTF-8. escape replaces it with U+FFFD, whose UTF-8 form is
    // EF BF BD, so no broken bytes reach the page.
    EXPECT_EQ(html::escape("a\xff"), "a\xEF\xBF\xBD");
}

TEST(SettingsPageDocument, PairingFormOnlyWhileThePersonCanPair) {
    struct Case {
        json status;
        bool form;
        const char* label;
    };
    // The form appears only when can_pair is true. Its label depends on shared: PAIR_LABEL_SHARED
    // or PAIR_LABEL_OWN. An already paired computer, or an empty status, gets no form and no label
    // check.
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
        // The GONE text is expected in every case, whether or not the form is drawn.
        EXPECT_NE(answer->body.find(html::escape(texts::GONE)), std::string::npos);
    }
}

TEST(SettingsPageDocument, AFailingStatusIsToldAndStillServesThePage) {
    PageContext context;
    // The failure message holds markup characters and 300 x's, so both escaping and trimming show
    // in the answers.
    context.status = []() -> json { throw std::runtime_error("маршрут <не> прочитан " + std::string(300, 'x')); };
    PageFixture page(std::move(context));
    auto state = page.get("/state?k=" + page.address().secret);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    std::string said = json::parse(state->body)["error"];
    EXPECT_EQ(said.rfind("маршрут <не> прочитан xxx", 0), 0u);
    // The prefix is 22 characters, so 22 plus 178 x's makes 200 characters. The byte size is
    // larger because each Cyrillic letter takes two bytes in UTF-8.
    EXPECT_EQ(said.size(), std::string("маршрут <не> прочитан ").size() + 178);
    auto document = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    // The page still loads and shows STATE_UNREAD followed by the escaped message, with < and >
    // turned into entities.
    EXPECT_NE(document->body.find(texts::STATE_UNREAD + std::string("маршрут &lt;не&gt; прочитан")), std::string::npos);
}

TEST(SettingsPageDocument, EachCaseHasItsLayout) {
    struct Case {
        const char* name;
        json status;
        std::vector<std::string> main;
        std::vector<std::string> side;
    };
    // Going live with an input speed adds the step-air card at the top of the side column.
    json live = steps_status();
    live["air"] = {{"live", true}, {"in", 4.6}, {"push", json::array()}};
    // A locked status puts lock-card ahead of the step cards.
    json locked = steps_status();
    locked["lock"] = "locked";
    // Three shapes are covered. In shared mode when paired, the steps fill main. In shared mode
    // when not paired, only pair-card fills main, with lock-card after it when locked. With its
    // own bot, the state card moves into main, ahead of pair-card or lock-card, and only update
    // stays aside.
    const std::vector<Case> cases = {
        {"shared, paired", steps_status(),
         {"step-pair", "step-youtube", "step-rutube", "step-vk", "step-obs", "step-image"}, {"state", "update"}},
        {"shared, paired, on the air", live,
         {"step-pair", "step-youtube", "step-rutube", "step-vk", "step-obs", "step-image"},
         {"step-air", "state", "update"}},
        {"shared, paired, locked", locked,
         {"lock-card", "step-pair", "step-youtube", "step-rutube", "step-vk", "step-obs", "step-image"},
         {"state", "update"}},
        {"shared, not paired", {{"shared", true}, {"can_pair", true}, {"lock", "off"}}, {"pair-card"}, {"state", "update"}},
        {"shared, not paired, locked", {{"shared", true}, {"can_pair", true}, {"lock", "locked"}},
         {"pair-card", "lock-card"}, {"state", "update"}},
        {"own bot, can pair", {{"shared", false}, {"can_pair", true}, {"lock", "off"}}, {"state", "pair-card"}, {"update"}},
        {"own bot, paired, locked", {{"shared", false}, {"paired", true}, {"lock", "locked"}}, {"state", "lock-card"},
         {"update"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = page_of(c.status);
        EXPECT_EQ(cards_in(between(body, "<main>", "</main>")), c.main);
        EXPECT_EQ(cards_in(between(body, "<aside>", "</aside>")), c.side);
        std::string state = card(body, "state");
        // Whenever step cards are drawn, the state card leaves out its pairing row, because
        // step-pair covers it. The PHONE_TOO text appears only then.
        bool steps = std::find(c.main.begin(), c.main.end(), "step-pair") != c.main.end();
        EXPECT_EQ(state.find(html::escape(texts::ROW_PAIR)) == std::string::npos, steps);
        EXPECT_EQ(body.find(html::escape(texts::PHONE_TOO)) != std::string::npos, steps);
        EXPECT_NE(body.find(html::escape(texts::LOCAL_ONLY)), std::string::npos);
        // Every layout carries LOCAL_ONLY and an idle value of 900 for the page's script.
        EXPECT_NE(body.find("data-idle=\"900\""), std::string::npos);
    }
}

// Where the agent cannot update itself, the page offers no update button that would only
// answer that it does not work here.
TEST(SettingsPageDocument, TheUpdateCardOnlyWhereTheAgentCanUpdate) {
    auto context = recording_context(std::make_shared<CallLog>(), steps_status());
    // Clearing do_update leaves only the state card in the side column.
    context.do_update = nullptr;
    PageFixture page(std::move(context));
    auto answer = page.get("/?k=" + page.address().secret);
    ASSERT_TRUE(answer);
    EXPECT_EQ(cards_in(between(answer->body, "<aside>", "</aside>")), (std::vector<std::string>{"state"}));
}

// What each step says for the states that matter, by the texts a person reads.
TEST(SettingsPageDocument, StepsSayWhatTheStatusMeans) {
    struct Case {
        const char* name;
        json change;  // merged into the paired status; null changes nothing
        const char* step;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    // Builds an expected sentence by concatenating text constants with literal pieces, in order.
    auto join = [](std::initializer_list<const char*> pieces) {
        std::string out;
        for (const char* piece : pieces) out += piece;
        return out;
    };
    // Each case names the card to search and lists texts that must or must not appear in it.
    // Notable cases: a sign-in address on another host is not shown at all. The OBS push address
    // is shown escaped. A locked platform shows no data-act buttons.
    const std::vector<Case> cases = {
        {"YouTube connected", {}, "step-youtube",
         {"card step good", texts::BADGE_ON, texts::BUTTON_RECONNECT, "class=\"secondary\" data-name=\"youtube\"",
          texts::YT_OK},
         {texts::YT_GUIDE_LEAD}},
        {"YouTube without a project file", {{"yt_app", false}, {"health", {{"youtube", "off"}}}}, "step-youtube",
         {texts::BADGE_OFF, texts::BUTTON_CONNECT, texts::YT_NEED_PROJECT, texts::YT_GUIDE_LEAD, texts::YT_GUIDE_7,
          "console.cloud.google.com/auth/clients/create", "https://lumar.invalid/privacy", texts::YT_PASTE,
          "data-kind=\"google_app\""},
         {}},
        {"YouTube dropped, no file", {{"yt_app", false}, {"health", {{"youtube", "dead"}}}}, "step-youtube",
         {"card step bad", texts::BADGE_DEAD, join({texts::YT_DEAD, texts::YT_PROJECT_TOO})}, {}},
        {"YouTube sign-in running",
         {{"yt_login", true}, {"yt_url", "https://accounts.google.com/o/oauth2/auth?a=1&b=2"}}, "step-youtube",
         {texts::BUTTON_WAITING, join({texts::YT_WAITING, texts::YT_WAITING_ON}),
          "href=\"https://accounts.google.com/o/oauth2/auth?a=1&amp;b=2\""},
         {}},
        {"YouTube sign-in running elsewhere", {{"yt_login", true}, {"yt_url", "https://evil.example/auth"}},
         "step-youtube", {texts::BUTTON_WAITING}, {"evil.example"}},
        {"YouTube's last word", {{"yt_said", "Google отказал во входе."}}, "step-youtube",
         {"<p class=\"said red\">Google отказал во входе.</p>"}, {}},
        {"RUTUBE expiring with a date",
         {{"health", {{"rutube", "expiring"}}}, {"rt_until", "05.01"}, {"rt_channel", "Храм"}}, "step-rutube",
         {"card step warn", join({"Канал «Храм». ", texts::RT_HOLDS, " до 05.01. ", texts::RT_EXPIRING_TAIL}),
          texts::RT_MANUAL, "type=\"password\" name=\"refreshToken\"", "data-name=\"rutube\""},
         {}},
        {"RUTUBE expiring, date unknown", {{"health", {{"rutube", "expiring"}}}}, "step-rutube",
         {join({texts::RT_SOON, texts::RT_EXPIRING_TAIL})}, {"Канал"}},
        {"RUTUBE connected", {{"health", {{"rutube", "ok"}}}, {"rt_until", "05.01"}}, "step-rutube",
         {join({texts::RT_HOLDS, " до 05.01", texts::RT_OK_TAIL})}, {texts::RT_MANUAL}},
        {"RUTUBE window open", {{"rt_login", true}}, "step-rutube", {texts::BUTTON_WAITING, texts::RT_WAITING},
         {texts::RT_OFF}},
        {"VK on its key, no community", {{"health", {{"vk", "ok"}}}, {"vk_way", "dress"}}, "step-vk",
         {join({texts::VK_ON, texts::VK_WAY_TEXT_DRESS, ".", texts::VK_NO_COMMUNITY}), texts::VK_WAY_DRESS,
          "value=\"rtmp://ovsu.okcdn.ru/input/\"", "name=\"stream_key\""},
         {}},
        {"VK through the bot's button", {{"health", {{"vk", "unknown"}}}, {"vk_way", "miniapp"}, {"vk_group", "vk.com/club7"}},
         "step-vk", {join({texts::VK_ON, texts::VK_WAY_TEXT_MINIAPP, ".", texts::VK_COMMUNITY, "vk.com/club7."})}, {}},
        {"VK dropped", {{"health", {{"vk", "dead"}}}, {"vk_way", "miniapp"}}, "step-vk",
         {join({texts::VK_DEAD_MINIAPP, texts::VK_DEAD_TAIL})}, {}},
        {"locked", {{"health", {{"youtube", "locked"}, {"rutube", "locked"}}}}, "step-rutube",
         {"card step warn", texts::BADGE_LOCKED, texts::STEP_LOCKED}, {"data-act"}},
        {"Telegram unheard", {{"telegram_ok", false}, {"telegram", "нет связи с сервером Лумара..."}}, "step-pair",
         {"card step bad", texts::BADGE_NO_LINK, "<p class=\"red\">Нет связи с сервером Лумара.</p>", "Аккаунт @owner."},
         {texts::PAIRED_LINE}},
        {"paired and heard", {}, "step-pair", {texts::BADGE_READY, "Компьютер привязан: аккаунт @owner."}, {}},
        {"OBS seen", {{"obs_seen", true}}, "step-obs",
         {texts::OBS_SEEN, "value=\"rtmp://127.0.0.1:1935/\"", "value=\"live\"", texts::OBS_AFTER}, {}},
        {"no relay", {{"obs_server", ""}, {"obs", {{"name", "YouTube"}, {"push", "rtmp://a.example/live2/k<1>"}}}},
         "step-obs", {texts::OBS_NO_RELAY, texts::OBS_NO_RELAY_TEXT, "Ключ для OBS: YouTube", "rtmp://a.example/live2/k&lt;1&gt;"},
         {texts::OBS_AFTER}},
        {"on the air, VK held",
         {{"air", {{"live", true}, {"in", 4.6}, {"push", {{{"name", "youtube"}, {"on", true}, {"held", false}, {"mbps", 4.5}},
                                                         {{"name", "vk"}, {"on", false}, {"held", true}}}}}}},
         "step-vk", {texts::STRIP_HELD, texts::STRIP_RELEASE, "data-stop=\"0\""}, {texts::STRIP_STOP}},
        {"on the air, YouTube pushed",
         {{"air", {{"live", true}, {"in", 4.6}, {"push", {{{"name", "youtube"}, {"on", true}, {"held", false}, {"mbps", 4.5}}}}}}},
         "step-youtube", {"Идёт поток · <span class=\"rate\" data-rate=\"youtube\">4,5 Мбит/с</span>", texts::STRIP_STOP},
         {}},
        {"image key stored", {{"image_key", true}}, "step-image",
         {texts::IMAGE_BADGE_STORED, texts::IMAGE_STORED, "data-kind=\"image_key\"", "type=\"password\" name=\"key\""},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json status = steps_status();
        // merge_patch merges nested objects, so {"health":{"rutube":"ok"}} replaces only RUTUBE's
        // health and keeps YouTube and VK. A null change is skipped.
        if (c.change.is_object()) status.merge_patch(c.change);
        std::string shown = card(page_of(status), c.step);
        ASSERT_FALSE(shown.empty());
        for (const auto& text : c.shown) {
            // Expected texts that contain <, = or & are written as markup and searched verbatim.
            // Plain texts are escaped first, as the page would show them.
            bool markup = text.find_first_of("<=&") != std::string::npos;
            EXPECT_NE(shown.find(markup ? text : html::escape(text)), std::string::npos) << text << "\n" << shown;
        }
        // Absent texts are always searched in escaped form.
        for (const auto& text : c.absent) EXPECT_EQ(shown.find(html::escape(text)), std::string::npos) << text;
    }
}

// A step is redrawn exactly when what it shows changed: another step's news leaves its key
// alone, and a new last word changes it through the word's checksum.
TEST(SettingsPageDocument, StepKeysChangeOnlyWithTheirStep) {
    json before = steps_status();
    json said = before;
    said["rt_said"] = "Окно RUTUBE закрылось: вход не завершён.";
    json running = before;
    running["yt_login"] = true;
    std::string first = page_of(before);
    std::string second = page_of(said);
    std::string third = page_of(running);
    // Adding a RUTUBE last word must leave the keys of all five other steps unchanged.
    for (const char* step : {"step-pair", "step-youtube", "step-vk", "step-obs", "step-image"}) {
        EXPECT_EQ(key_of(card(first, step)), key_of(card(second, step))) << step;
    }
    // The RUTUBE key differs because the new last word enters it through its checksum.
    EXPECT_NE(key_of(card(first, "step-rutube")), key_of(card(second, "step-rutube")));
    // The YouTube key is three fields joined by "|". The last field switches from "app" to "run"
    // when only yt_login is set.
    EXPECT_EQ(key_of(card(first, "step-youtube")), "ok|-|app");
    EXPECT_EQ(key_of(card(third, "step-youtube")), "ok|-|run");
    // "cbf43926" is the standard CRC-32 check value for "123456789", printed as eight lowercase
    // hex digits.
    EXPECT_EQ(parts::crc_hex("123456789"), "cbf43926");
}

TEST(SettingsPageDocument, BroadcastCardShowsSpeedsAndOnlyPlayersOfThePlatforms) {
    json status = steps_status();
    // The title carries markup that must be escaped. The VK link is a javascript: address that
    // must produce no player.
    status["stream"] = {{"title", "Литургия <b>"},
                        {"when", "Воскресенье, 09:30"},
                        {"live", true},
                        {"links",
                         {{"youtube", "https://www.youtube.com/watch?v=abcDEF12345"},
                          {"rutube", "https://rutube.ru/video/0123456789abcdef0123456789abcdef/"},
                          {"vk", "javascript:alert(1)"}}}};
    // An input of 0.3 with low set, YouTube pushing 0.25 and VK held drives the low-speed warning
    // and the two bar widths.
    status["air"] = {{"live", true},
                     {"in", 0.3},
                     {"low", true},
                     {"push", {{{"name", "youtube"}, {"on", true}, {"held", false}, {"mbps", 0.25}},
                               {{"name", "vk"}, {"on", false}, {"held", true}}}}};
    std::string body = page_of(status);
    std::string air = card(body, "step-air");
    EXPECT_NE(air.find("«Литургия &lt;b&gt;», Воскресенье, 09:30" + html::escape(texts::AIR_LIVE_TAIL)), std::string::npos);
    EXPECT_NE(air.find("src=\"https://www.youtube.com/embed/abcDEF12345\""), std::string::npos);
    EXPECT_NE(air.find("src=\"https://rutube.ru/play/embed/0123456789abcdef0123456789abcdef/\""), std::string::npos);
    EXPECT_EQ(air.find("javascript:"), std::string::npos);
    // Only YouTube and RUTUBE produce players; the javascript: link for VK is dropped.
    EXPECT_EQ(count_of(air, "<iframe"), 2u);
    EXPECT_NE(air.find(html::escape(texts::AIR_HELD)), std::string::npos);
    // The speed is written with a decimal comma and two places: 0.3 becomes "0,30".
    EXPECT_NE(air.find("Из OBS идёт подозрительно мало: 0,30 Мбит/с."), std::string::npos);
    EXPECT_NE(air.find("<rect width=\"100.0\""), std::string::npos);
    // 83.3 is 0.25 / 0.3 × 100 to one decimal, beside 100.0 for the input, so YouTube's bar is
    // drawn against the OBS input.
    EXPECT_NE(air.find("<rect width=\"83.3\""), std::string::npos);
    // The players are the only outside content, and only from the platforms' own hosts.
    EXPECT_NE(page_policy("n").find("; frame-src https://www.youtube.com https://rutube.ru https://vk.com;"),
              std::string::npos);
    std::string chip = between(body, "<header", "</header>");
    // The header chip turns to warn and shows CHIP_LOW with the OBS input speed.
    EXPECT_NE(chip.find("class=\"air-chip warn\""), std::string::npos);
    EXPECT_NE(chip.find(std::string(texts::CHIP_LOW) + "<small>из OBS 0,30 Мбит/с</small>"), std::string::npos);

    struct Player {
        const char* platform;
        const char* watch;
        const char* embed;
    };
    // youtu.be links and vk.com/video-OID_ID links become embed addresses. vkvideo.ru links move
    // to vk.com with hd=2 added. A YouTube /live/ page, a RUTUBE id too short to match and a
    // community page all give an empty address, meaning no player.
    for (const auto& p : std::vector<Player>{
             {"youtube", "https://youtu.be/xyz_-123", "https://www.youtube.com/embed/xyz_-123"},
             {"youtube", "https://www.youtube.com/live/abcde", ""},
             {"rutube", "https://rutube.ru/video/0123/", ""},
             {"vk", "https://vk.com/video-12_345", "https://vk.com/video_ext.php?oid=-12&id=345&hd=2"},
             {"vk", "https://vkvideo.ru/video_ext.php?oid=7&id=8", "https://vk.com/video_ext.php?oid=7&id=8&hd=2"},
             {"vk", "https://vk.com/club1", ""},
         }) {
        EXPECT_EQ(player_address(p.platform, p.watch), p.embed) << p.watch;
    }
}

TEST(SettingsPageDocument, SpeedsInWords) {
    // 12.4 loses its decimals, while 4.5 and 0.06 keep theirs with a comma. A negative number and
    // a boolean both give a dash.
    EXPECT_EQ(speed::mbps(12.4), "12");
    EXPECT_EQ(speed::mbps(4.5), "4,5");
    EXPECT_EQ(speed::mbps(0.06), "0,06");
    EXPECT_EQ(speed::mbps(-1), "—");
    EXPECT_EQ(speed::mbps(true), "—");
    // A null rate gives RATE_UNKNOWN.
    EXPECT_EQ(rate_words(nullptr), texts::RATE_UNKNOWN);
    // ё needs a different case offset from а–я in Unicode, so it is checked apart from ordinary
    // two-byte letters.
    EXPECT_EQ(parts::capitalised("ёлка"), "Ёлка");
    EXPECT_EQ(parts::capitalised("бот"), "Бот");
    EXPECT_EQ(parts::capitalised("связь"), "Связь");
}

}  // namespace
}  // namespace lumar::local::testing
