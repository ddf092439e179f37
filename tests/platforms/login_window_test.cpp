/*
 * Tests the RUTUBE login window against a loopback Studio fake and headless Chromium, acting as
 * the person at the window. Each window test starts login on another thread and finds the window
 * through the profile's port file. It then sets cookies or closes pages and checks the result, the
 * events and the log. Other tests sweep a window left by a killed driver, reject a port file whose
 * WebSocket path differs, and read the browser from LUMAR_BROWSER.
 */
#include "agent/platforms/login_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "agent/os/login_browser.hpp"
#include "agent/platforms/devtools.hpp"
#include "agent/platforms/rutube.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/platforms/login_person.hpp"
#include "tests/platforms/login_site.hpp"
#include "tests/support/loopback_server.hpp"

namespace lumar::platforms {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Limit for each wait on the login thread, also used as the browser's start grace.
constexpr auto BOUND = 30s;

using testing::LoginSite;
constexpr auto browser_cookie = &testing::LoginPerson::cookie;

class LoginWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Started first, because the client context and the browser command both need its address.
        site.start();
        client.emplace(fx.context({&site}));
        person.emplace(fx.dir.path(), site.address());
        fs::create_directories(home);
    }

    LoginOptions options() {
        LoginOptions o{.home = home, .browser = person->browser()};
        // Checks are counted to show that a split or foreign pair never reaches the Studio.
        o.check = [this](const RutubeCookies& c) {
            ++checks;
            return client->cookies_alive(c.as_map());
        };
        // Events arrive on the login thread, hence the mutex.
        o.events = [this](LoginEvent e) {
            std::lock_guard hold(mutex);
            events.emplace_back(event_name(e));
        };
        o.times.wait_limit = 60s;
        o.times.poll = 300ms;
        o.times.start_grace = BOUND;
        return o;
    }

    LoginSite site;
    testing::ClientFixture fx;
    std::optional<Rutube> client;
    std::optional<testing::LoginPerson> person;
    fs::path home = fx.dir / "home";
    std::atomic<int> checks{0};
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(LoginWindowTest, APersonsLoginIsReadProvenAndTheWindowClosed) {
    testing::LogCapture log;
    // The options are copied into the task; the future carries login's result back.
    auto running = std::async(std::launch::async, [o = options()] { return login(o); });
    auto port = person->window(home);
    EXPECT_EQ(testing::file_mode(home / PROFILE_DIR), 0700u);

    // Two logins' halves, and a foreign site's pair: none of them is a login to check.
    json one = site.login(10 * 86400);
    json other = site.login(10 * 86400);
    testing::LoginPerson::put(port, json::array({browser_cookie("jwt", one["jwt"], "https://studio.rutube.ru/"),
                           browser_cookie("refreshToken", one["refreshToken"], ".rutube.ru"),
                           browser_cookie("jwt", other["jwt"], ".example.com"),
                           browser_cookie("refreshToken", other["refreshToken"], ".example.com"),
                           browser_cookie("csrftoken", one["csrftoken"], ".rutube.ru")}));
    // Two seconds spans several 300 ms polls, enough for a wrongly accepted pair to have been
    // checked.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(checks.load(), 0) << "a split or foreign pair is never taken for a login";
    EXPECT_EQ(site.count("GET", "/api/v2/video/stream/owner/"), 0);

    // Only a jwt and refreshToken from one login, both on .rutube.ru, make a pair worth proving.
    json good = site.login(10 * 86400);
    testing::LoginPerson::put(port, json::array({browser_cookie("jwt", good["jwt"], ".rutube.ru"),
                           browser_cookie("refreshToken", good["refreshToken"], ".rutube.ru")}));
    ASSERT_EQ(running.wait_for(BOUND), std::future_status::ready) << checks.load() << log.text();
    auto result = running.get();

    ASSERT_TRUE(result.ok()) << status_name(result.status);
    EXPECT_EQ(result.cookies->jwt, good["jwt"]);
    EXPECT_EQ(result.cookies->refresh_token, good["refreshToken"]);
    // The csrftoken comes from the earlier cookies, still in the browser store.
    EXPECT_EQ(result.cookies->csrftoken, one["csrftoken"]);
    EXPECT_GE(site.count("GET", "/api/v2/video/stream/owner/"), 1) << "proven against the Studio";
    EXPECT_FALSE(window_open());
    EXPECT_FALSE(port.version()) << "the window is closed";
    EXPECT_TRUE(person->browsers_gone(5s));
    EXPECT_EQ(events, (std::vector<std::string>{"opened", "seen"}));
    EXPECT_TRUE(log.contains("окно входа RUTUBE: ok"));
    // No token of any of the three logins may show up in the captured log.
    for (const json* login : {&one, &other, &good}) {
        for (const char* name : {"jwt", "refreshToken", "csrftoken"}) {
            EXPECT_FALSE(log.contains((*login)[name].get<std::string>())) << name << " in the log:\n" << log.text();
        }
    }
}

TEST_F(LoginWindowTest, ClosingTheWindowEndsTheWaitAsClosed) {
    auto running = std::async(std::launch::async, [o = options()] { return login(o); });
    auto port = person->window(home);
    // Closing every page before any login must end as closed, not rejected, with no check made.
    testing::LoginPerson::close_pages(port);
    ASSERT_EQ(running.wait_for(BOUND), std::future_status::ready);
    auto result = running.get();
    EXPECT_EQ(result.status, LoginStatus::closed);
    EXPECT_FALSE(result.rejected);
    EXPECT_EQ(checks.load(), 0);
}

TEST_F(LoginWindowTest, AWindowLeftByAKilledDriverIsClosedAtTheNextStart) {
    // The driver never proves a login, so its window stays open until the process dies.
    auto driver = os::spawn({.argv = {LOGIN_DRIVER, home.string(), person->browser().string()}});
    auto port = person->window(home);
    driver.kill();
    ASSERT_TRUE(driver.wait_for(5s));
    ASSERT_TRUE(port.version()) << "the window outlives the process that drove it";

    // The first sweep finds and closes the leftover window and removes its port file.
    EXPECT_TRUE(sweep(home));
    EXPECT_FALSE(port.version());
    EXPECT_FALSE(fs::exists(home / PROFILE_DIR / PORT_FILE));
    EXPECT_TRUE(person->browsers_gone(10s));
    EXPECT_FALSE(sweep(home)) << "nothing left the second time";
}

TEST(LoginWindowPortFile, AStaleFileNamingAnotherProgramsPortIsNotTrusted) {
    // Something else now listens on the port a dead browser wrote down, and even
    // answers like a browser, but under another WebSocket path.
    testing::LoopbackServer other(testing::Tls::none);
    std::atomic<int> asked{0};
    other.http().Get("/json/version", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(R"({"webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/someone-else"})", "application/json");
    });
    other.start();
    testing::TempDir home;
    fs::create_directories(home / PROFILE_DIR);
    // Records this server's port but a WebSocket path other than the one it reports.
    std::ofstream(home / PROFILE_DIR / PORT_FILE) << other.port() << "\n/devtools/browser/ours";

    // The differing path shows the port now belongs to another program, so nothing is closed, yet
    // the file goes.
    EXPECT_FALSE(sweep(home.path()));
    EXPECT_GE(asked.load(), 1);
    EXPECT_FALSE(fs::exists(home / PROFILE_DIR / PORT_FILE)) << "a stale file is removed";
}

TEST(LoginBrowser, IsFoundThroughTheSettingWhenItNamesAFile) {
    testing::TempDir dir;
    std::ofstream(dir / "my browser") << "";
    // Surrounding spaces and quotes are stripped; a missing file or an empty value finds nothing.
    struct Case {
        std::string value;
        std::optional<fs::path> found;
    } cases[] = {
        {"  \"" + (dir / "my browser").string() + "\"  ", dir / "my browser"},
        {(dir / "my browser").string(), dir / "my browser"},
        {(dir / "missing").string(), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        ::setenv("LUMAR_BROWSER", c.value.c_str(), 1);
        EXPECT_EQ(os::find_login_browser(), c.found) << c.value;
    }
    ::unsetenv("LUMAR_BROWSER");
}

}  // namespace
}  // namespace lumar::platforms
