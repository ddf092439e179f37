/*
 * Tests the RUTUBE Studio client against FakeRutube, a local fake of the Studio and renewal
 * endpoints, with cookies kept in a private working file in the fixture folder. The tests cover
 * the request bodies and headers for creating, editing and deleting streams, how the permanent
 * stream key is bound to a broadcast, the exact refusal texts, and the rule that ids outside the
 * Studio form never reach a request. Session renewal is tested for its five-day threshold,
 * whole-file writes, a single request across threads and across processes sharing one lock file,
 * and the pacing of pauses and notices after a refused renewal. Each test stores cookies first and
 * then builds a client on the fixture's context.
 */
#include "agent/platforms/rutube.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "agent/base/files.hpp"
#include "agent/os/file_lock.hpp"
#include "agent/platforms/errors.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_rutube.hpp"

namespace lumar::platforms {
namespace {

using nlohmann::json;
using testing::FakeRutube;

using testing::WHEN;
// Seconds in a day; login lifetimes below are counted in days.
constexpr long long DAY = 86400;

class RutubeTest : public ::testing::Test {
protected:
    void SetUp() override { fake.start(); }

    // Writes the client's working cookie file in the fixture folder; a later test checks that it
    // has mode 0600.
    void store(const json& cookies) { files::write_private(fx.dir / "rutube_cookies.json", cookies.dump()); }
    json stored() { return json::parse(*files::read(fx.dir / "rutube_cookies.json")); }

    // Each call builds a new client on the same folder and fake. The renewal state file defaults
    // to home/rutube_refresh.state, and a 20 ms lock poll keeps lock waits short.
    Rutube client(RutubeHooks hooks = {}) {
        if (hooks.state_file.empty()) hooks.state_file = fx.dir / "home" / "rutube_refresh.state";
        hooks.lock_poll = std::chrono::milliseconds(20);
        return Rutube(fx.context({&fake}), hooks);
    }

    // A small cover file; the thumbnail upload must carry its file name.
    std::filesystem::path cover() {
        auto path = fx.dir / "cover.jpg";
        std::ofstream(path) << "\xFF\xD8\xFF\xE0 fake jpeg";
        return path;
    }

    FakeRutube fake;
    testing::ClientFixture fx;
};

TEST_F(RutubeTest, CreateSendsTheStudioBodiesAndHangsThePermanentKeyOnTheBroadcast) {
    json cookies = fake.login(10 * DAY);
    store(cookies);
    testing::LogCapture log;
    auto rt = client();
    // Creation sends four requests in order: create the stream, bind the permanent key, a GET, and
    // upload the thumbnail.
    auto info = rt.create_broadcast("Воскресное служение", WHEN, "Проповедь", cover());

    EXPECT_TRUE(rutube_id(info.broadcast_id));
    EXPECT_EQ(info.platform, "rutube");
    EXPECT_EQ(info.rtmp_url, FakeRutube::INGEST);
    EXPECT_EQ(info.stream_key, fake.perm_key());
    EXPECT_EQ(info.watch_url, "https://rutube.ru/video/" + info.broadcast_id + "/");
    EXPECT_EQ(fake.generate_count(), 1) << "a new channel key must never be generated";

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/api/v2/video/create/stream/");
    // The category is the built-in route value 63, and a hidden stream set to start automatically
    // is requested.
    EXPECT_EQ(json::parse(requests[0].body), (json{{"stream_status", "wait"},
                                                   {"title", "Воскресное служение"},
                                                   {"description", "Проповедь"},
                                                   {"category", 63},
                                                   {"is_adult", false},
                                                   {"is_hidden", false},
                                                   {"push_auto_start", true},
                                                   {"save_stream", true}}));
    EXPECT_EQ(requests[1].path, "/api/v1/video/stream/" + info.broadcast_id + "/permkey/");
    EXPECT_EQ(json::parse(requests[1].body), (json{{"is_active", true}}));
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[3].path, "/api/video/" + info.broadcast_id + "/thumbnail/");
    EXPECT_EQ(requests[3].param("client"), "vulp");
    EXPECT_EQ(requests[3].files.at("file").first, "cover.jpg");
    // Every request carries the CSRF token from the stored cookies and the same Accept, Referer
    // and User-Agent headers.
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("X-CSRFToken"), cookies["csrftoken"]);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("Referer"), "https://studio.rutube.ru/create-stream");
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
    }

    // With the permanent key bound, verify reports the stream as bound and hidden until it starts.
    auto check = rt.verify_broadcast(info.broadcast_id);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.title, "Воскресное служение");
    EXPECT_EQ(check.status, "ждёт потока");
    EXPECT_EQ(check.stream_bound, std::optional<bool>(true));
    EXPECT_EQ(check.detail, "скрыт от зрителей (откроется при старте)");
    // Neither the jwt nor the refresh token value may appear anywhere in the log.
    for (const char* secret : {"jwt", "refreshToken"})
        EXPECT_FALSE(log.contains(cookies[secret].get<std::string>())) << secret;
}

TEST_F(RutubeTest, PrepareLeavesTheKeyWhereItIsAndNextTakeKeyMovesIt) {
    store(fake.login(10 * DAY));
    auto rt = client();
    auto first = rt.create_broadcast("Сейчас", WHEN);
    // prepare creates a broadcast without touching the key, so the earlier broadcast keeps the
    // permanent key and only create's single key request was sent.
    auto later = rt.prepare_broadcast("Потом", WHEN, "", std::nullopt);
    EXPECT_TRUE(later.stream_key.empty());
    EXPECT_TRUE(later.rtmp_url.empty());
    EXPECT_EQ(fake.stream(first.broadcast_id)["key_type"], "permanent");
    EXPECT_EQ(fake.count("POST", "/api/v1/video/stream/"), 1);

    // take_key moves the permanent key to the later broadcast, and the first one falls back to a
    // one-off key.
    auto taken = rt.take_key(later.broadcast_id);
    EXPECT_EQ(taken.stream_key, fake.perm_key());
    EXPECT_EQ(fake.stream(first.broadcast_id)["key_type"], "one_off");
}

TEST_F(RutubeTest, PermanentKeyFailureStillCreatesAndVerifyMarksTheOneOffKey) {
    store(fake.login(10 * DAY));
    fake.script({.method = "POST", .path_prefix = "/api/v1/video/stream/", .status = 500, .body = "oops"});
    auto rt = client();
    auto info = rt.create_broadcast("Служение", WHEN);
    // When binding the permanent key fails with 500, creation still succeeds and returns the
    // one-time key, which is the id plus a query suffix; verify then marks it as not bound and
    // puts a warning first in the detail.
    EXPECT_EQ(info.stream_key, info.broadcast_id + "?sinfo=onetime");
    auto check = rt.verify_broadcast(info.broadcast_id);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.stream_bound, std::optional<bool>(false));
    EXPECT_EQ(check.detail, "★ ключ не постоянный — пушер будет лить мимо; скрыт от зрителей (откроется при старте)");
}

// Without a working cookie file, create throws RutubeAuthError pointing at the setup command. Then
// 401, 403 and a 302 redirect count as auth errors, 429 as a limit on live broadcasts, and any
// other status as a plain HTTP error.
TEST_F(RutubeTest, RefusalsCarryTheTextsPeopleAndTheBotRelyOn) {
    {
        auto rt = client();
        try {
            rt.create_broadcast("x", WHEN);
            FAIL();
        } catch (const RutubeAuthError& e) {
            EXPECT_STREQ(e.what(), "RUTUBE: вход устарел или потерян — войдите заново: /setup_rutube");
        }
    }
    store(fake.login(10 * DAY));
    struct Case {
        int status;
        std::string text;
        bool auth;
    };
    for (const auto& c : std::vector<Case>{{401, "RUTUBE не пускает бота (ответ 401): вход устарел", true},
                                           {403, "RUTUBE не пускает бота (ответ 403): вход устарел", true},
                                           {302, "RUTUBE не пускает бота (ответ 302): вход устарел", true},
                                           {429, "RUTUBE: в эфире уже максимальное число ваших трансляций", false},
                                           {502, "HTTP 502", false}}) {
        // The scripted answer covers only the create request, so each case fails at its first
        // step.
        fake.script({.method = "POST", .path_prefix = "/api/v2/video/create/stream/", .status = c.status, .body = ""});
        try {
            client().create_broadcast("x", WHEN);
            ADD_FAILURE() << c.status;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.text);
            EXPECT_EQ(dynamic_cast<const RutubeAuthError*>(&e) != nullptr, c.auth) << c.status;
        }
    }
}

TEST_F(RutubeTest, CreateAnswerWithoutAnIdOfTheStudioFormFails) {
    store(fake.login(10 * DAY));
    // The fake then answers creation without any id field.
    fake.set_create_id_key("none");
    try {
        client().create_broadcast("x", WHEN);
        FAIL();
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string(e.what()), "RUTUBE: в ответе создания нет id эфира: поля ответа: title");
    }
    // The error text is logged and shown: it names what came, never a value that could
    // be the new broadcast's key.
    struct Case {
        const char* body;
        const char* detail;
    } cases[] = {
        {"<html>login</html>", "ответ без пояснения"},
        {"", "ответ без пояснения"},
        {R"({"stream": {"key": "LIVE-KEY-SECRET"}, "title": "x"})", "поля ответа: stream, title"},
        {R"({"detail": "Превышен лимит эфиров"})", "Превышен лимит эфиров"},
        {R"({"detail": {"key": "LIVE-KEY-SECRET"}})", "поля ответа: detail"},
    };
    // The error text names only what came back: a non-JSON or empty body gives no explanation, an
    // object gives its field names, and a detail is quoted only when it is a string, so a key
    // nested in the answer is never shown.
    for (const Case& c : cases) {
        fake.script({.method = "POST", .path_prefix = "/api/v2/video/create/stream/", .status = 200, .body = c.body,
                     .content_type = "text/html"});
        try {
            client().create_broadcast("x", WHEN);
            ADD_FAILURE() << c.body;
        } catch (const PlatformError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("RUTUBE: в ответе создания нет id эфира: ") + c.detail)
                << c.body;
        }
    }
    // Restoring the id field proves the failures came from its absence alone.
    fake.set_create_id_key("id");
    EXPECT_TRUE(rutube_id(client().create_broadcast("x", WHEN).broadcast_id));
}

TEST_F(RutubeTest, IdsOutsideTheStudioFormNeverReachARequestPath) {
    store(fake.login(10 * DAY));
    auto rt = client();
    // A path segment, an uppercase 32-character string, a short number and an empty string are all
    // refused before any request; get_stream and set_description throw, while verify returns a
    // result that is not ok.
    for (std::string bad : {"../../profile/user/1", "ABCDEF0123456789ABCDEF0123456789", "123", ""}) {
        EXPECT_THROW(rt.get_stream(bad), PlatformError) << bad;
        EXPECT_THROW(rt.set_description(bad, "x"), PlatformError) << bad;
        EXPECT_FALSE(rt.verify_broadcast(bad).ok);
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RutubeTest, MissingCsrfCookieGetsAFreshValueForTheCallOnly) {
    json cookies = fake.login(10 * DAY);
    cookies.erase("csrftoken");
    store(cookies);
    auto rt = client();
    rt.create_broadcast("x", WHEN);
    auto first = fake.requests().front();
    // With no csrftoken cookie, a 32-character value is made for the call and sent both in the
    // header and in the Cookie line.
    EXPECT_EQ(first.header("X-CSRFToken").size(), 32u);
    EXPECT_NE(first.header("Cookie").find("csrftoken=" + first.header("X-CSRFToken")), std::string::npos);
    EXPECT_EQ(stored(), cookies) << "the working file is not changed";
}

TEST_F(RutubeTest, VerifyTellsAForeignIdFromALostLogin) {
    store(fake.login(10 * DAY));
    auto rt = client();
    std::string foreign = fake.add_stream({}, true);
    auto check = rt.verify_broadcast(foreign);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.detail, "эфира с таким id в Студии нет (или он не наш)");

    // A 401 on the stream lookup, twice in a row, is reported as a lost Studio session rather than
    // a foreign id.
    fake.script({.method = "GET", .path_prefix = "/api/v2/video/stream/", .status = 401, .times = 2});
    check = rt.verify_broadcast(foreign);
    EXPECT_EQ(check.detail, "сессия Студии: RUTUBE не пускает бота (ответ 401): вход устарел");

    fake.script({.method = "GET", .path_prefix = "/api/v2/video/stream/", .status = 500});
    check = rt.verify_broadcast(foreign);
    EXPECT_EQ(check.detail, "не смог спросить RuTube: HTTP 500");

    // A stream that ended with an error but holds a permanent key and is public is ok with an
    // empty detail, since nothing needs a warning.
    auto live = fake.add_stream({{"stream_status", "fin_err"}, {"key_type", "permanent"}, {"access_status", "public"}});
    check = rt.verify_broadcast(live);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.status, "завершён с ошибкой");
    EXPECT_EQ(check.detail, "");
}

TEST_F(RutubeTest, StreamEditsGoThroughTheStreamEndpoint) {
    store(fake.login(10 * DAY));
    auto rt = client();
    auto id = fake.add_stream({});
    rt.set_description(id, "Текст проповеди");
    rt.start_broadcast(id);
    rt.stop_broadcast(id);
    EXPECT_EQ(fake.stream(id)["description"], "Текст проповеди");
    EXPECT_EQ(fake.stream(id)["access_status"], "public");
    EXPECT_EQ(fake.stream(id)["stream_status"], "done");
    // A plain delete leaves the stream marked deleted; with the second argument true it is removed
    // entirely.
    rt.delete_broadcast(id);
    EXPECT_EQ(fake.stream(id)["stream_status"], "deleted");
    rt.delete_broadcast(id, true);
    EXPECT_TRUE(fake.stream(id).is_null());
    EXPECT_EQ(rt.get_stream(fake.add_stream({{"title", "T"}})).raw["title"], "T");
}

// The session lifetime is read from the exp claim in the stored jwt. A missing file, a missing or
// zero exp, a malformed jwt, or no jwt at all each give nullopt, and refresh_session fails without
// a file.
TEST_F(RutubeTest, SessionLifetimeIsReadFromTheJwtOrAbsent) {
    auto rt = client();
    EXPECT_EQ(rt.session_left(), std::nullopt) << "no working file";
    EXPECT_FALSE(rt.refresh_session());
    long long now = FakeRutube::now();
    struct Case {
        json cookies;
        std::optional<long long> left;
    };
    for (const auto& c : std::vector<Case>{{{{"jwt", FakeRutube::make_jwt(now + 1000)}}, 1000},
                                           {{{"jwt", FakeRutube::make_jwt(std::nullopt)}}, std::nullopt},
                                           {{{"jwt", FakeRutube::make_jwt(0)}}, std::nullopt},
                                           {{{"jwt", "not.a-jwt!.x"}}, std::nullopt},
                                           {{{"sessionid", "x"}}, std::nullopt}}) {
        store(c.cookies);
        auto left = rt.session_left();
        ASSERT_EQ(left.has_value(), c.left.has_value()) << c.cookies.dump();
        if (left) {
            // A five-second tolerance absorbs time passing between making the jwt and reading it.
            EXPECT_NEAR(double(*left), double(*c.left), 5);
        }
    }
    // The last stored cookies have no jwt, so the session is not alive and no renewal is tried.
    EXPECT_FALSE(rt.session_alive());
    EXPECT_EQ(fake.count("POST", "/multipass"), 0) << "no renewal without a readable lifetime";
}

TEST_F(RutubeTest, RenewalRunsFiveDaysBeforeExpiryAndWritesTheCookiesWhole) {
    store(fake.login(6 * DAY));
    auto rt = client();
    rt.list_streams();
    EXPECT_EQ(fake.count("POST", "/multipass/api/v3/accounts/token/"), 0);

    // Just under five days left crosses the threshold, so the next Studio call renews first; six
    // days did not.
    json old = fake.login(5 * DAY - 100);
    store(old);
    rt.list_streams();
    EXPECT_EQ(fake.count("POST", "/multipass/api/v3/accounts/token/"), 1);
    json renewed = stored();
    EXPECT_NE(renewed["jwt"], old["jwt"]);
    EXPECT_EQ(renewed["refreshToken"], fake.refresh_token());
    EXPECT_EQ(renewed["csrftoken"], old["csrftoken"]) << "cookies the answer did not set are kept";
    // The renewed jwt lasts more than 13 days, and cookies absent from the renewal answer, such as
    // csrftoken, are kept as they were.
    EXPECT_GT(*rt.session_left(), 13 * DAY);
    struct stat st{};
    ASSERT_EQ(::stat((fx.dir / "rutube_cookies.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No .new file is left beside the working file after the write.
    EXPECT_FALSE(std::filesystem::exists(fx.dir / "rutube_cookies.json.new"));
}

TEST_F(RutubeTest, TwoRenewalsAtOnceSendOneRequest) {
    store(fake.login(2 * DAY));
    // The fake holds its renewal answer for 400 ms, so both threads overlap inside the renewal.
    fake.script({.method = "POST", .path_prefix = "/multipass", .status = 0, .delay = std::chrono::milliseconds(400)});
    std::atomic<int> fresh = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            if (client().refresh_session()) ++fresh;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(fake.count("POST", "/multipass"), 1);
    // Only one request goes out, yet both threads report fresh cookies: the second finds the
    // session already renewed once it gets the lock.
    EXPECT_EQ(fresh, 2);
}

TEST_F(RutubeTest, TwoProcessesRenewingAtOnceSendOneRequest) {
    store(fake.login(2 * DAY));
    fake.script({.method = "POST", .path_prefix = "/multipass", .status = 0, .delay = std::chrono::milliseconds(400)});
    // Both probe processes share the run folder and state path, so they contend for the same lock
    // file next to the cookie file.
    std::vector<std::string> argv = {RENEW_PROBE, fx.dir.path().string(), (fx.dir / "home" / "state").string(),
                                     fake.address(), testing::platform_ca().ca_file().string()};
    int codes[2] = {-1, -1};
    std::thread first([&] { codes[0] = testing::run_program(argv); });
    std::thread second([&] { codes[1] = testing::run_program(argv); });
    first.join();
    second.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(fake.count("POST", "/multipass"), 1);
    EXPECT_EQ(stored()["refreshToken"], fake.refresh_token());
}

TEST_F(RutubeTest, RenewalIsSkippedWhenItsLockCannotBeHad) {
    store(fake.login(2 * DAY));
    auto held = os::FileLock::try_hold(fx.dir / "rutube_cookies.json.lock");
    ASSERT_TRUE(held);
    RutubeHooks hooks;
    // With the lock held elsewhere, the client gives up after 200 ms, returns false and sends
    // nothing.
    hooks.lock_wait = std::chrono::milliseconds(200);
    EXPECT_FALSE(client(hooks).refresh_session());
    EXPECT_EQ(fake.count("POST", "/multipass"), 0);
}

TEST_F(RutubeTest, RefusedRenewalPausesAnHourAndNagsOncePerTwentyHours) {
    json cookies = fake.login(2 * DAY);
    store(cookies);
    // Logging in again on the fake spends the refresh token that was stored.
    fake.login(10 * DAY);  // the stored refresh token is now spent
    testing::LogCapture log;
    std::vector<std::string> told;
    RutubeHooks hooks;
    hooks.notify = [&](const std::string& m) { told.push_back(m); };
    auto rt = client(hooks);

    // The first refusal sends one notice with the days left, 2.0, and records the refusal's detail
    // in the state file.
    EXPECT_FALSE(rt.refresh_session());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "⚠️ RUTUBE: вход бота перестал продлеваться сам.\n\nОн действует ещё 2.0 дн. Чтобы эфиры, обложки и "
              "описания на RUTUBE не встали, войдите заново: нажмите «Войти в RUTUBE» — на компьютере, где работает "
              "бот, откроется окно RUTUBE. Если кнопки нет — команда /setup_rutube.");
    auto state = json::parse(*files::read(fx.dir / "home" / "rutube_refresh.state"));
    EXPECT_EQ(state["why"], "Token is invalid or expired");

    // Studio calls within the hour do not ask again.
    fx.clock->advance(std::chrono::minutes(59));
    EXPECT_NO_THROW(rt.list_streams());
    EXPECT_FALSE(rt.refresh_session());
    EXPECT_EQ(fake.count("POST", "/multipass"), 1);

    // After 61 minutes renewal is tried again, but the notice is not repeated within 20 hours.
    fx.clock->advance(std::chrono::minutes(2));
    EXPECT_FALSE(rt.refresh_session());
    EXPECT_EQ(fake.count("POST", "/multipass"), 2);
    EXPECT_EQ(told.size(), 1u) << "at most one notice per 20 hours";

    fx.clock->advance(std::chrono::hours(20));
    EXPECT_FALSE(rt.refresh_session());
    EXPECT_EQ(told.size(), 2u);
    // Days left at the second notice: 48 hours minus 21 hours 1 minute is about 26.98 hours, or
    // 1.1 days.
    EXPECT_NE(told[1].find("Он действует ещё 1.1 дн. "), std::string::npos) << told[1];
    EXPECT_TRUE(log.contains("[rutube] сессия не продлилась: 401 Token is invalid or expired"));
    for (const char* secret : {"jwt", "refreshToken", "csrftoken"})
        EXPECT_FALSE(log.contains(cookies[secret].get<std::string>())) << secret;
}

TEST_F(RutubeTest, RenewalAnswerWithoutJwtCountsAsRefused) {
    store(fake.login(2 * DAY));
    // A 200 answer without a jwt is treated as a refusal and written to the state file.
    fake.script({.method = "POST", .path_prefix = "/multipass", .status = 200, .body = R"({"ok":true})"});
    auto rt = client();
    EXPECT_FALSE(rt.refresh_session());
    EXPECT_TRUE(std::filesystem::exists(fx.dir / "home" / "rutube_refresh.state"));

    // What is kept and logged of a refusal is a short detail, never the body, which may
    // carry tokens.
    struct Case {
        int status;
        const char* body;
        const char* why;
    } cases[] = {
        {200, R"({"jwt": "BODY-SECRET-1", "refreshToken": "BODY-SECRET-2"})", "поля ответа: jwt, refreshToken"},
        {400, R"({"detail": {"refreshToken": "BODY-SECRET-2"}})", "поля ответа: detail"},
        {502, "<html>upstream BODY-SECRET-3</html>", "ответ без пояснения"},
        {403, R"({"detail": "Token is invalid or expired", "token": "BODY-SECRET-4"})", "Token is invalid or expired"},
    };
    // The state file and the log keep only a short reason: field names for a JSON object, a quoted
    // detail only when it is a string, and nothing for a non-JSON body.
    for (const Case& c : cases) {
        testing::LogCapture log;
        // Two hours pass before each case so the one-hour pause after the previous refusal has run
        // out.
        fx.clock->advance(std::chrono::hours(2));
        fake.script({.method = "POST", .path_prefix = "/multipass", .status = c.status, .body = c.body});
        EXPECT_FALSE(rt.refresh_session()) << c.body;
        auto state = json::parse(*files::read(fx.dir / "home" / "rutube_refresh.state"));
        EXPECT_EQ(state["why"], c.why) << c.body;
        EXPECT_TRUE(log.contains("[rutube] сессия не продлилась: " + std::to_string(c.status) + " " + c.why)) << c.body;
        EXPECT_FALSE(log.contains("BODY-SECRET")) << c.body;
    }
    fake.script({.method = "POST", .path_prefix = "/multipass", .status = 301, .body = ""});
    fx.clock->advance(std::chrono::hours(2));
    EXPECT_FALSE(rt.refresh_session()) << "a redirect is not followed and counts as refused";
}

TEST_F(RutubeTest, CookiesAliveAsksWithTheCandidateAndWritesNothing) {
    json good = fake.login(10 * DAY);
    auto rt = client();
    EXPECT_TRUE(rt.cookies_alive(good));
    EXPECT_FALSE(rt.cookies_alive({{"jwt", "stale"}}));
    // A server failure makes cookies_alive throw rather than return false, so an outage is not
    // taken for dead cookies; the candidate is never written to the working file.
    fake.script({.method = "GET", .path_prefix = "/api/v2/video/stream/owner/", .status = 503});
    EXPECT_THROW(rt.cookies_alive(good), PlatformError);
    EXPECT_FALSE(std::filesystem::exists(fx.dir / "rutube_cookies.json"));
}

// With no stream rows, the name comes from the profile of the user number in the jwt. Once a
// finished stream exists, its row supplies the name. When rows carry no author, the row's video is
// asked next, and the person endpoint is not reached.
TEST_F(RutubeTest, ChannelNameComesFromRowsThenTheVideoThenTheProfile) {
    store(fake.login(10 * DAY));
    auto rt = client();
    EXPECT_EQ(rt.channel_name(), "Церковь на холме") << "profile by the jwt's user number";
    EXPECT_EQ(fake.count("GET", "/api/profile/user/777/"), 1);

    fake.add_stream({{"stream_status", "done"}});
    EXPECT_EQ(rt.channel_name(), "Церковь на холме");
    fake.set_rows_have_author(false);
    fake.set_channel_name("Община");
    fake.clear_requests();
    EXPECT_EQ(rt.channel_name(), "Община");
    EXPECT_EQ(fake.count("GET", "/api/video/"), 1) << "the row's video is asked next";
    EXPECT_EQ(fake.count("GET", "/api/v2/video/person/"), 0);
}

}  // namespace
}  // namespace lumar::platforms
