// What each POST route checks before it calls the agent, and how an agent function's
// answer or failure is told: people's texts are shown, anything else never is.
#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/base/errors.hpp"
#include "agent/local/texts.hpp"
#include "tests/local/page_fixture.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::local::testing {
namespace {

using nlohmann::json;

// One request: the raw body posted, the expected HTTP status and JSON answer, and the agent calls
// the recording context must log, in order.
struct Case {
    const char* path;
    std::string body;
    int status;
    json answer;
    std::vector<std::string> calls;
};

TEST(PageRoutes, EachRouteChecksItsRequest) {
    std::string long_code(300, 'Q');
    // An empty call list means the route refused the request before calling the agent. Pair codes
    // are trimmed but keep their case, are cut to 40 characters (Ж plus 39 sevens), and may be
    // numbers. Key fields must be an object and are logged in name order with non-string values as
    // written. Hold needs a boolean stop and a platform it accepts. Recovery codes are cut to 200
    // characters. Reset needs the literal true.
    const std::vector<Case> cases = {
        {"/save", R"({"token":"1"})", 404, {{"error", texts::SAVE_REFUSED}}, {}},
        {"/pair", "{}", 400, {{"error", texts::PAIR_EMPTY}}, {}},
        {"/pair", R"({"code":"  \t "})", 400, {{"error", texts::PAIR_EMPTY}}, {}},
        {"/pair", "not json", 400, {{"error", texts::PAIR_EMPTY}}, {}},
        {"/pair", R"(["ABCD-EF12"])", 400, {{"error", texts::PAIR_EMPTY}}, {}},
        {"/pair", R"({"code":"  abcd-ef12 "})", 200, {{"ok", true}, {"note", "Компьютер привязан."}}, {"pair_code:abcd-ef12"}},
        {"/pair", json{{"code", "Ж" + std::string(50, '7')}}.dump(), 200, {{"ok", true}, {"note", "Компьютер привязан."}},
         {"pair_code:Ж" + std::string(39, '7')}},
        {"/pair", R"({"code":12345678})", 200, {{"ok", true}, {"note", "Компьютер привязан."}}, {"pair_code:12345678"}},
        {"/keys", R"({"kind":"telegram","fields":{}})", 400, {{"error", texts::KEYS_REFUSED}}, {}},
        {"/keys", R"({"kind":"vk_key","fields":"rtmp://x"})", 400, {{"error", texts::KEYS_REFUSED}}, {}},
        {"/keys", R"({"kind":"vk_key"})", 400, {{"error", texts::KEYS_REFUSED}}, {}},
        {"/keys", R"({"kind":"vk_key","fields":{"stream_key":"abc","n":5,"on":true}})", 200,
         {{"ok", true}, {"note", "Принято."}}, {"keys_put:vk_key n=5 on=true stream_key=abc"}},
        {"/keys", R"({"kind":"image_key","fields":{"key":"img-1"}})", 200, {{"ok", true}, {"note", "Принято."}},
         {"keys_put:image_key key=img-1"}},
        {"/connect", R"({"name":"vk"})", 400, {{"error", texts::CONNECT_REFUSED}}, {}},
        {"/connect", R"({"name":"rutube"})", 200, {{"ok", true}, {"note", "Готово."}}, {"connect:rutube"}},
        {"/hold", R"({"name":"vk","stop":"true"})", 400, {{"error", texts::HOLD_REFUSED}}, {}},
        {"/hold", R"({"name":"obs","stop":true})", 400, {{"error", texts::HOLD_REFUSED}}, {}},
        {"/hold", R"({"name":"vk"})", 400, {{"error", texts::HOLD_REFUSED}}, {}},
        {"/hold", R"({"name":"vk","stop":false})", 200, {{"ok", true}, {"note", "Готово."}}, {"hold:vk:go"}},
        {"/lock_recover", json{{"code", long_code}}.dump(), 200, {{"ok", true}, {"note", "Замок снят."}},
         {"lock_recover:" + std::string(200, 'Q')}},
        {"/lock_reset", "{}", 400, {{"error", texts::RESET_UNSURE}}, {}},
        {"/lock_reset", R"({"sure":"true"})", 400, {{"error", texts::RESET_UNSURE}}, {}},
        {"/lock_reset", R"({"sure":1})", 400, {{"error", texts::RESET_UNSURE}}, {}},
        {"/lock_reset", R"({"sure":true})", 200, {{"ok", true}, {"note", "Замок сброшен."}}, {"lock_reset"}},
        {"/update", "", 200, {{"note", "Обновлений нет."}}, {"do_update"}},
    };
    // A fresh log and fixture for each case keep one case's calls out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        auto calls = std::make_shared<CallLog>();
        PageFixture page(recording_context(calls));
        auto answer = page.post(c.path, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(json::parse(answer->body), c.answer);
        EXPECT_EQ(calls->calls(), c.calls);
    }
}

TEST(PageRoutes, BodiesAreReadOnlyToTheirBound) {
    auto calls = std::make_shared<CallLog>();
    PageFixture page(recording_context(calls));
    // Valid JSON past 8192 bytes is cut at the bound and so cannot be read: nothing is paired.
    json big = {{"code", "ABCD-EF12"}, {"pad", std::string(100000, 'x')}};
    // The body holds a valid code, but it cannot be read once cut at 8192 bytes. The route answers
    // as for an empty code and calls nothing.
    auto pair = page.post("/pair", big);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->status, 400);
    EXPECT_EQ(json::parse(pair->body), json({{"error", texts::PAIR_EMPTY}}));
    // The Google project file goes to /keys, which reads up to 64 KiB.
    json file = {{"kind", "google_app"}, {"fields", {{"file", std::string(20000, 'f')}}}};
    auto keys = page.post("/keys", file);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->status, 200);
    ASSERT_EQ(calls->calls().size(), 1u);
    // The whole 20000-byte file reaches keys_put uncut, which the logged entry's length proves.
    EXPECT_EQ(calls->calls()[0].size(), std::string("keys_put:google_app file=").size() + 20000);
}

TEST(PageRoutes, AbsentFunctionsAreSaidPlainly) {
    // A context with no functions set: pairing answers PAIR_EMPTY while every other route answers
    // NOT_HERE, and /state returns an empty object.
    PageFixture page(PageContext{});
    const std::vector<Case> cases = {
        {"/pair", R"({"code":"ABCD-EF12"})", 400, {{"error", texts::PAIR_EMPTY}}, {}},
        {"/keys", R"({"kind":"vk_group","fields":{"group":"vk.com/club1"}})", 400, {{"error", texts::NOT_HERE}}, {}},
        {"/connect", R"({"name":"youtube"})", 400, {{"error", texts::NOT_HERE}}, {}},
        {"/hold", R"({"name":"youtube","stop":true})", 400, {{"error", texts::NOT_HERE}}, {}},
        {"/lock_recover", R"({"code":"ABCD"})", 400, {{"error", texts::NOT_HERE}}, {}},
        {"/lock_reset", R"({"sure":true})", 400, {{"error", texts::NOT_HERE}}, {}},
        {"/update", "{}", 400, {{"error", texts::NOT_HERE}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = page.post(c.path, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(json::parse(answer->body), c.answer);
    }
    auto state = page.get("/state?k=" + page.address().secret);
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body), json::object());
}

// An entered value that a foreign failure might quote, shaped like a bot key.
const std::string ENTERED = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawX";

TEST(PageRoutes, AgentFailuresShowOnlyTextsWrittenForPeople) {
    lumar::testing::LogCapture log;
    std::string said_long(400, 'z');
    std::string answer_url;
    std::exception_ptr failure;
    PageContext context;
    // connect rethrows whatever failure the current case has set. With none set, it returns a note
    // and the address under test.
    context.connect = [&](const std::string&) -> PageAnswer {
        if (failure) std::rethrow_exception(failure);
        return {"Откройте вход.", answer_url};
    };
    context.keys_put = [&](const std::string&, const std::map<std::string, std::string>& fields) -> PageAnswer {
        // keys_put fails with a message that quotes the entered stream key, so the answer must not
        // pass the message on.
        throw std::runtime_error("bad value " + fields.at("stream_key"));
    };
    context.pair_code = [&](const std::string& code) -> std::string { throw std::invalid_argument("code " + code); };
    context.lock_recover = [&](const std::string&) -> std::string { throw UserError("Код не подошёл."); };
    context.do_update = [&]() -> std::string { throw UserError("сервер обновлений молчит"); };
    PageFixture page(std::move(context));

    struct Told {
        const char* name;
        std::exception_ptr failure;
        int status;
        json answer;
    };
    // Only UserError text reaches the person, with status 400 and cut to 300 characters. A
    // standard exception, a Lumar Error and a thrown int all become FAILED with status 500.
    const std::vector<Told> told = {
        {"people's text", std::make_exception_ptr(UserError("Сначала загрузите файл проекта.")), 400,
         {{"error", "Сначала загрузите файл проекта."}}},
        {"people's long text", std::make_exception_ptr(UserError(said_long)), 400, {{"error", std::string(300, 'z')}}},
        {"foreign text with a key", std::make_exception_ptr(std::runtime_error("token " + ENTERED)), 500,
         {{"error", texts::FAILED}}},
        {"lumar error not meant for people", std::make_exception_ptr(Error("vault " + ENTERED)), 500,
         {{"error", texts::FAILED}}},
        {"not even an exception", std::make_exception_ptr(42), 500, {{"error", texts::FAILED}}},
    };
    for (const auto& t : told) {
        SCOPED_TRACE(t.name);
        failure = t.failure;
        auto answer = page.post("/connect", json{{"name", "youtube"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, t.status);
        EXPECT_EQ(json::parse(answer->body), t.answer);
    }
    // Clearing the failure lets the link cases below reach the normal answer.
    failure = nullptr;

    auto keys = page.post("/keys", json{{"kind", "vk_key"}, {"fields", {{"stream_key", ENTERED}}}});
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->status, 500);
    EXPECT_EQ(json::parse(keys->body), json({{"error", texts::FAILED}}));
    auto pair = page.post("/pair", json{{"code", ENTERED}});
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->status, 500);
    EXPECT_EQ(json::parse(pair->body), json({{"error", texts::FAILED}}));
    auto recover = page.post("/lock_recover", json{{"code", ENTERED}});
    ASSERT_TRUE(recover);
    EXPECT_EQ(recover->status, 400);
    EXPECT_EQ(json::parse(recover->body), json({{"error", "Код не подошёл."}}));
    auto update = page.post("/update", json::object());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 200);
    // A failing update still answers 200, with UPDATE_FAILED followed by the person's text as the
    // note.
    EXPECT_EQ(json::parse(update->body), json({{"note", std::string(texts::UPDATE_FAILED) + "сервер обновлений молчит"}}));

    // Only a Google sign-in address may come back as a link.
    const std::vector<std::pair<std::string, bool>> links = {
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=1&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2F", true},
        {"https://accounts.google.com/", true},
        {"https://evil.example/o/oauth2/auth", false},
        {"http://accounts.google.com/o/oauth2/auth", false},
        {"https://accounts.google.com.evil.example/", false},
        {"https://accounts.google.com@evil.example/", false},
        {"https://accounts.google.com", false},
        {"https://accounts.google.com/a b", false},
        {"https://accounts.google.com/\"><script>alert(1)</script>", false},
        {"https://accounts.google.com/'onmouseover='x", false},
        {"https://accounts.google.com/a\nb", false},
        {"javascript:alert(1)//https://accounts.google.com/", false},
    };
    // A link is kept only when it is https, the host is exactly accounts.google.com and a path
    // follows. Spaces, quotes, newlines and look-alike hosts drop it. The note is returned either
    // way.
    for (const auto& [url, kept] : links) {
        SCOPED_TRACE(url);
        answer_url = url;
        auto answer = page.post("/connect", json{{"name", "youtube"}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        json expected = {{"ok", true}, {"note", "Откройте вход."}};
        if (kept) expected["url"] = url;
        EXPECT_EQ(json::parse(answer->body), expected);
    }

    // Neither the entered value, nor its tail past the first ten characters, nor the page secret
    // may appear anywhere in the log.
    EXPECT_FALSE(log.contains(ENTERED));
    EXPECT_FALSE(log.contains(ENTERED.substr(10)));
    EXPECT_FALSE(log.contains(page.address().secret));
}

TEST(PageRoutes, TheSignInHostIsAConfigurationValue) {
    PageContext context;
    // With login_host set, a link on that host is returned where one on accounts.google.com would
    // otherwise be expected.
    context.connect = [](const std::string&) { return PageAnswer{"", "https://login.test/auth?x=1"}; };
    SettingsPageOptions options;
    options.login_host = "login.test";
    PageFixture page(std::move(context), options);
    auto answer = page.post("/connect", json{{"name", "youtube"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->body), json({{"ok", true}, {"note", ""}, {"url", "https://login.test/auth?x=1"}}));
}

}  // namespace
}  // namespace lumar::local::testing
