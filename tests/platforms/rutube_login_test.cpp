/*
 * Tests choosing a RUTUBE login from a browser's cookie jar and waiting in a login window until a
 * working one appears. pick_rutube takes the cookie list and a current time and returns a jwt,
 * refresh token and csrftoken that belong together, or nothing. wait_for_login polls a WindowProbe
 * through an injected clock and sleep. It hands each stable new candidate to a CookieCheck,
 * reports progress through an EventSink and ends with a LoginResult: a taken login, a closed
 * window, a browser that never started, or a timeout. Time moves only through FakeClock, so every
 * poll advances the clock and may change the window's scripted state.
 */
#include "agent/platforms/rutube_login.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/support/fixtures.hpp"

namespace lumar::platforms {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A fixed current time in Unix seconds, shared by the cookie expiries and the fake clock's wall
// time.
constexpr long long NOW = 1'900'000'000;

// Builds one cookie in the browser's JSON form; an expires of -1 marks a session cookie, which
// pick_rutube treats as never expiring.
json cookie(const std::string& name, const std::string& value, const std::string& domain, double expires = -1,
            const std::string& path = "/") {
    return {{"name", name}, {"value", value}, {"domain", domain}, {"path", path}, {"expires", expires}};
}

// A whole login as one server answer sets it, plus the guest CSRF value.
std::vector<json> login_on(const std::string& domain, const std::string& tag, double expires = NOW + 86400) {
    // jwt and refreshToken share domain, expiry and tag, so a test can tell from the tag which
    // pair was chosen; the csrftoken sits on the Studio host.
    return {cookie("jwt", "jwt-" + tag, domain, expires), cookie("refreshToken", "rt-" + tag, domain, expires),
            cookie("csrftoken", "csrf", "studio.rutube.ru")};
}

std::vector<json> joined(std::vector<json> a, const std::vector<json>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PickCase {
    const char* what;
    std::vector<json> cookies;
    std::optional<std::string> jwt;  // the jwt of the chosen login, nullopt: none
};

// A login is taken only when jwt and refreshToken come from one exact domain (bare and dotted
// forms differ), that domain is the Studio host or the dotted site domain, both values are
// non-empty and unexpired, and a csrftoken exists somewhere. Among valid pairs the Studio host
// ranks first, then the later expiry; the late pair here sits on another path of the same domain.
TEST(PickRutube, TakesOnlyAWholeLoginFromOnePlaceOnTheSite) {
    std::vector<PickCase> cases = {
        {"a login on the dotted site domain", login_on(".rutube.ru", "a"), "jwt-a"},
        {"a foreign site's jwt", login_on(".example.com", "x"), std::nullopt},
        {"letters of the domain without a dot before them", login_on("notrutube.ru", "x"), std::nullopt},
        {"jwt on the Studio host, refreshToken on the bare domain",
         {cookie("jwt", "jwt-s", "studio.rutube.ru"), cookie("refreshToken", "rt-b", ".rutube.ru"),
          cookie("csrftoken", "csrf", "studio.rutube.ru")},
         std::nullopt},
        {"bare and dotted domain are different places",
         {cookie("jwt", "jwt-s", "rutube.ru"), cookie("refreshToken", "rt-b", ".rutube.ru"),
          cookie("csrftoken", "csrf", "rutube.ru")},
         std::nullopt},
        {"no csrftoken anywhere",
         {cookie("jwt", "jwt-a", ".rutube.ru"), cookie("refreshToken", "rt-a", ".rutube.ru")},
         std::nullopt},
        {"an expired login", login_on(".rutube.ru", "old", NOW - 10), std::nullopt},
        {"an empty value", {cookie("jwt", "", ".rutube.ru"), cookie("refreshToken", "rt", ".rutube.ru"),
                            cookie("csrftoken", "c", ".rutube.ru")}, std::nullopt},
        {"the Studio host ranks before the site domain",
         joined(login_on(".rutube.ru", "site", NOW + 99999), login_on("studio.rutube.ru", "studio")), "jwt-studio"},
        {"the later expiry wins within one rank",
         joined(login_on(".rutube.ru", "early", NOW + 100),
                {cookie("jwt", "jwt-late", ".rutube.ru", NOW + 900, "/a"),
                 cookie("refreshToken", "rt-late", ".rutube.ru", NOW + 900, "/a")}),
         "jwt-late"},
        {"a session cookie counts as no expiry", login_on(".rutube.ru", "session", -1), "jwt-session"},
    };
    for (const auto& c : cases) {
        auto picked = pick_rutube(c.cookies, NOW);
        ASSERT_EQ(picked.has_value(), c.jwt.has_value()) << c.what;
        if (!picked) continue;
        EXPECT_EQ(picked->jwt, *c.jwt) << c.what;
        // Tags pair jwt-X with rt-X, and substr(3) keeps "-X", so this fails whenever the chosen
        // jwt and refresh token come from different places.
        EXPECT_EQ("rt" + picked->jwt.substr(3), picked->refresh_token) << c.what << ": pair from one place";
    }
}

// A csrftoken on the pair's own domain wins over one elsewhere; without it, the one on the Studio
// host is used.
TEST(PickRutube, PrefersTheCsrfTokenOfThePairsOwnPlace) {
    auto cookies = login_on(".rutube.ru", "a");
    cookies.push_back(cookie("csrftoken", "own", ".rutube.ru"));
    EXPECT_EQ(pick_rutube(cookies, NOW)->csrftoken, "own");
    EXPECT_EQ(pick_rutube(login_on(".rutube.ru", "a"), NOW)->csrftoken, "csrf");
}

// A window whose state each test changes poll by poll.
class ScriptedWindow final : public WindowProbe {
public:
    bool answer = true;
    std::optional<std::size_t> pages = 1;
    std::vector<json> jar{};
    bool alive = true;
    // Counts cookie readings, so before_read can act on one particular reading.
    int reads = 0;
    // Called before each cookie reading with its number (from 1).
    std::function<void(int)> before_read{};

    bool answering() override { return answer; }
    std::optional<std::size_t> page_count() override { return pages; }
    // before_read runs before jar is returned, so a script can change the cookies this very
    // reading sees.
    std::vector<json> cookies() override {
        ++reads;
        if (before_read) before_read(reads);
        return jar;
    }
    bool process_running() override { return alive; }
};

class WaitTest : public ::testing::Test {
protected:
    // Every sleep the code asks for advances the fake clock by exactly that long and then runs
    // each_poll with the time since start, so scripts key on elapsed time rather than on poll
    // counts.
    LoginResult wait() {
        WaitPorts ports{.clock = clock, .sleep = [this](std::chrono::milliseconds d) {
                            clock.advance(d);
                            if (each_poll) each_poll(clock.mono() - start);
                        }};
        return wait_for_login(window, check, sink, times, ports);
    }
    // Records each jwt before deciding, so tests can assert which candidates were checked and how
    // often.
    CookieCheck check = [this](const RutubeCookies& c) {
        checked.push_back(c.jwt);
        return accept(c);
    };
    EventSink sink = [this](LoginEvent e) { events.emplace_back(event_name(e)); };

    // The wall time starts at NOW, so expiries built relative to NOW compare just as they do in
    // the pick_rutube tests.
    FakeClock clock{WallTime(std::chrono::seconds(NOW))};
    MonoTime start = clock.mono();
    LoginTimes times{};
    ScriptedWindow window;
    // By default only the "good" login is accepted.
    std::function<bool(const RutubeCookies&)> accept = [](const RutubeCookies& c) { return c.jwt == "jwt-good"; };
    std::function<void(std::chrono::steady_clock::duration)> each_poll{};
    std::vector<std::string> checked;
    std::vector<std::string> events;
};

// The dead login present at opening is checked once, without an event, and the good one that
// appears at 20s is seen and taken. The refusal is logged without any jwt text.
TEST_F(WaitTest, AnOldDeadLoginIsCheckedOnceSilentlyAndTheNewOneIsTaken) {
    window.jar = login_on(".rutube.ru", "dead");
    each_poll = [this](auto elapsed) {
        if (elapsed >= 20s) window.jar = login_on(".rutube.ru", "good");
    };
    testing::LogCapture log;
    auto result = wait();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.cookies->jwt, "jwt-good");
    // A refused jwt is remembered, so polls that keep finding it do not check it again.
    EXPECT_EQ(checked, (std::vector<std::string>{"jwt-dead", "jwt-good"})) << "the refused jwt is not asked again";
    EXPECT_EQ(events, (std::vector<std::string>{"opened", "seen"}));
    EXPECT_TRUE(log.contains("вход в окне RUTUBE не принял — ждём другой"));
    EXPECT_FALSE(log.contains("jwt-")) << log.text();
}

// A jar that changes before every reading is never the same on two readings in a row, so nothing
// is checked and the wait ends at the 60s limit; the only event after opening is half.
TEST_F(WaitTest, CookiesThatChangeEveryPollAreNeverChecked) {
    int n = 0;
    window.before_read = [&](int) { window.jar = login_on(".rutube.ru", "good" + std::to_string(++n)); };
    times.wait_limit = 60s;
    auto result = wait();
    EXPECT_EQ(result.status, LoginStatus::timeout);
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"opened", "half"}));
}

// Readings 1 and 2 see the same pair, which is then checked; reading 3, right after that check,
// shows a renewed pair. The result holds the renewed pair, checked in turn, not the one the page
// has already replaced.
TEST_F(WaitTest, ARenewalRightAfterTheCheckTakesTheNewPairNotTheSpentOne) {
    window.jar = login_on(".rutube.ru", "good");
    accept = [](const RutubeCookies& c) { return c.jwt.starts_with("jwt-good"); };
    // The reading right after the first successful check sees the page's renewal.
    window.before_read = [this](int read) {
        if (read == 3) window.jar = login_on(".rutube.ru", "good2");
    };
    auto result = wait();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.cookies->jwt, "jwt-good2");
    EXPECT_EQ(result.cookies->refresh_token, "rt-good2");
    EXPECT_EQ(checked, (std::vector<std::string>{"jwt-good", "jwt-good2"}));
}

TEST_F(WaitTest, ACheckThatCouldNotAskWaitsBeforeAskingAgain) {
    window.jar = login_on(".rutube.ru", "good");
    std::vector<std::chrono::steady_clock::duration> asked_at;
    // The first check throws, as a failed request would; the second must come no sooner than
    // recheck_after and within two polls beyond it.
    accept = [&](const RutubeCookies&) {
        asked_at.push_back(clock.mono() - start);
        if (asked_at.size() == 1) throw std::runtime_error("RUTUBE ответил 502");
        return true;
    };
    testing::LogCapture log;
    auto result = wait();
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(asked_at.size(), 2u);
    EXPECT_GE(asked_at[1] - asked_at[0], times.recheck_after);
    EXPECT_LT(asked_at[1] - asked_at[0], times.recheck_after + 2 * times.poll);
    EXPECT_TRUE(log.contains("RUTUBE не ответил на проверку входа: "));
    // The log names the kind of error but not its message, so the status number in it must not
    // appear.
    EXPECT_FALSE(log.contains("502")) << "the error's kind only";
}

struct EndCase {
    const char* what;
    std::function<void(ScriptedWindow&, std::chrono::steady_clock::duration)> script;
    LoginStatus status;
    std::string detail;
    std::chrono::seconds not_before;
    std::chrono::seconds before;
};

// Each case scripts the window by elapsed time. Closing is declared after two silent polls or two
// empty page lists, hence 30s to 36s, and a dead browser process ends the wait sooner. A browser
// that never answers ends as not_started: around 10s when its process is gone, around 45s while it
// still runs. With nothing happening the wait times out at 600s. No case sets rejected.
TEST_F(WaitTest, EndsWithoutALogin) {
    std::vector<EndCase> cases = {
        {"the person closes the window: two silent polls",
         [](ScriptedWindow& w, auto t) { w.answer = t < 30s; }, LoginStatus::closed, "", 30s, 36s},
        {"the last window closed, the browser still runs: two empty page lists",
         [](ScriptedWindow& w, auto t) { w.pages = t < 30s ? 1 : 0; }, LoginStatus::closed, "", 30s, 36s},
        {"the browser dies with the window", [](ScriptedWindow& w, auto t) {
             w.answer = t < 30s;
             w.alive = t < 30s;
         }, LoginStatus::closed, "", 30s, 33s},
        {"the browser exits at once", [](ScriptedWindow& w, auto) {
             w.answer = false;
             w.alive = false;
         }, LoginStatus::not_started, "браузер сразу закрылся", 10s, 12s},
        {"the browser runs but never opens its port", [](ScriptedWindow& w, auto) { w.answer = false; },
         LoginStatus::not_started, "браузер не открыл окно", 45s, 47s},
        {"nobody logs in", [](ScriptedWindow&, auto) {}, LoginStatus::timeout, "", 600s, 603s},
    };
    for (const auto& c : cases) {
        // A fresh window and an hour's jump on the clock keep one case's state and timings out of
        // the next; start is reset so elapsed times count from this case.
        window = ScriptedWindow();
        clock.advance(1h);
        start = clock.mono();
        // Applies the script at time zero so the first poll already sees the case's starting
        // state.
        c.script(window, 0s);
        each_poll = [&](auto elapsed) { c.script(window, elapsed); };
        auto result = wait();
        auto took = clock.mono() - start;
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.detail, c.detail) << c.what;
        EXPECT_GE(took, c.not_before) << c.what;
        EXPECT_LT(took, c.before) << c.what;
        EXPECT_FALSE(result.rejected) << c.what;
    }
}

// A stranger's login appears at 4s and is refused. When the window goes silent after 20s the
// result is closed, with rejected set and no cookies, and seen was sent because that login was not
// there at opening.
TEST_F(WaitTest, ARefusedLoginIsRememberedInTheOutcome) {
    each_poll = [this](auto elapsed) {
        window.answer = elapsed < 20s;
        if (elapsed >= 4s) window.jar = login_on(".rutube.ru", "stranger");
    };
    auto result = wait();
    EXPECT_EQ(result.status, LoginStatus::closed);
    EXPECT_TRUE(result.rejected);
    EXPECT_FALSE(result.cookies.has_value());
    EXPECT_EQ(events, (std::vector<std::string>{"opened", "seen"})) << "a login that was not there at opening";
}

// A sink that throws is logged with the event's name, and the wait still ends with the login
// taken.
TEST_F(WaitTest, AFailingEventSinkDoesNotStopTheLogin) {
    window.jar = login_on(".rutube.ru", "good");
    sink = [](LoginEvent) { throw std::runtime_error("telegram down"); };
    testing::LogCapture log;
    EXPECT_TRUE(wait().ok());
    EXPECT_TRUE(log.contains("не смог сообщить о ходе входа (opened): "));
}

}  // namespace
}  // namespace lumar::platforms
