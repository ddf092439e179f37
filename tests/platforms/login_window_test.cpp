#include "agent/platforms/login_window.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "agent/os/login_browser.hpp"
#include "agent/platforms/devtools.hpp"
#include "agent/platforms/rutube.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/support/loopback_server.hpp"

namespace lumar::platforms {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto BOUND = 30s;

// The Studio fake that also serves the login page the window opens.
class LoginSite : public testing::FakeRutube {
public:
    LoginSite() {
        on("GET", "/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><form>Вход по телефону</form></body></html>", "text/html; charset=utf-8");
        });
    }
};

bool alive(int pid) { return ::kill(pid, 0) == 0; }

class LoginWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        site.start();
        client.emplace(fx.context({&site}));
        fs::create_directories(home);
        // The headless flags this machine needs, the login host sent to the fake, and
        // the pid of every browser written down so that each one is stopped by its id.
        std::string rules = "MAP studio.rutube.ru " + site.address() + ", MAP rutube.ru " + site.address();
        std::ofstream(browser) << "#!/bin/sh\n"
                               << "echo $$ >> '" << pids.string() << "'\n"
                               << "exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
                                  "--disable-background-networking --disable-component-update --disable-sync "
                                  "--ignore-certificate-errors '--host-resolver-rules="
                               << rules << "' \"$@\"\n";
        fs::permissions(browser, fs::perms::owner_all);
    }

    void TearDown() override {
        for (int pid : browser_pids()) {
            if (alive(pid)) ::kill(pid, SIGKILL);
            testing::wait_for([pid] { return !alive(pid); }, 5s);
        }
    }

    std::vector<int> browser_pids() const {
        std::vector<int> out;
        std::ifstream in(pids);
        for (int pid; in >> pid;) out.push_back(pid);
        return out;
    }

    LoginOptions options() {
        LoginOptions o{.home = home, .browser = browser};
        o.check = [this](const RutubeCookies& c) {
            ++checks;
            return client->cookies_alive(c.as_map());
        };
        o.events = [this](LoginEvent e) {
            std::lock_guard hold(mutex);
            events.emplace_back(event_name(e));
        };
        o.times.wait_limit = 60s;
        o.times.poll = 300ms;
        o.times.start_grace = BOUND;
        return o;
    }

    // The person's side: the window's own debugging port, found as any client finds it.
    DevTools person() {
        std::optional<int> port;
        bool found = testing::wait_for(
            [&] {
                std::ifstream in(home / PROFILE_DIR / PORT_FILE);
                int p = 0;
                if (!(in >> p) || !DevTools(p).version()) return false;
                port = p;
                return true;
            },
            BOUND);
        if (!found) throw std::runtime_error("the window's port never answered");
        return DevTools(*port);
    }

    static json set_cookie(const std::string& name, const std::string& value, const std::string& where) {
        json c = {{"name", name}, {"value", value}, {"path", "/"}, {"secure", true}, {"httpOnly", true}};
        if (where.starts_with("https://")) {
            c["url"] = where;  // a host-only cookie, as a page sets it without a domain
        } else {
            c["domain"] = where;
        }
        return c;
    }

    static void put(DevTools& port, const json& cookies) {
        auto about = port.version();
        ASSERT_TRUE(about);
        port.call((*about)["webSocketDebuggerUrl"], "Storage.setCookies", {{"cookies", cookies}});
    }

    LoginSite site;
    testing::ClientFixture fx;
    std::optional<Rutube> client;
    fs::path home = fx.dir / "home";
    fs::path browser = fx.dir / "browser.sh";
    fs::path pids = fx.dir / "browser.pids";
    std::atomic<int> checks{0};
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(LoginWindowTest, APersonsLoginIsReadProvenAndTheWindowClosed) {
    testing::LogCapture log;
    auto running = std::async(std::launch::async, [o = options()] { return login(o); });
    auto port = person();
    EXPECT_EQ(testing::file_mode(home / PROFILE_DIR), 0700u);

    // Two logins' halves, and a foreign site's pair: none of them is a login to check.
    json one = site.login(10 * 86400);
    json other = site.login(10 * 86400);
    put(port, json::array({set_cookie("jwt", one["jwt"], "https://studio.rutube.ru/"),
                           set_cookie("refreshToken", one["refreshToken"], ".rutube.ru"),
                           set_cookie("jwt", other["jwt"], ".example.com"),
                           set_cookie("refreshToken", other["refreshToken"], ".example.com"),
                           set_cookie("csrftoken", one["csrftoken"], ".rutube.ru")}));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(checks.load(), 0) << "a split or foreign pair is never taken for a login";
    EXPECT_EQ(site.count("GET", "/api/v2/video/stream/owner/"), 0);

    json good = site.login(10 * 86400);
    put(port, json::array({set_cookie("jwt", good["jwt"], ".rutube.ru"),
                           set_cookie("refreshToken", good["refreshToken"], ".rutube.ru")}));
    ASSERT_EQ(running.wait_for(BOUND), std::future_status::ready) << checks.load() << log.text();
    auto result = running.get();

    ASSERT_TRUE(result.ok()) << status_name(result.status);
    EXPECT_EQ(result.cookies->jwt, good["jwt"]);
    EXPECT_EQ(result.cookies->refresh_token, good["refreshToken"]);
    EXPECT_EQ(result.cookies->csrftoken, one["csrftoken"]);
    EXPECT_GE(site.count("GET", "/api/v2/video/stream/owner/"), 1) << "proven against the Studio";
    EXPECT_FALSE(window_open());
    EXPECT_FALSE(port.version()) << "the window is closed";
    for (int pid : browser_pids()) EXPECT_TRUE(testing::wait_for([pid] { return !alive(pid); }, 5s));
    EXPECT_EQ(events, (std::vector<std::string>{"opened", "seen"}));
    EXPECT_TRUE(log.contains("окно входа RUTUBE: ok"));
    for (const json* login : {&one, &other, &good}) {
        for (const char* name : {"jwt", "refreshToken", "csrftoken"}) {
            EXPECT_FALSE(log.contains((*login)[name].get<std::string>())) << name << " in the log:\n" << log.text();
        }
    }
}

TEST_F(LoginWindowTest, ClosingTheWindowEndsTheWaitAsClosed) {
    auto running = std::async(std::launch::async, [o = options()] { return login(o); });
    auto port = person();
    ASSERT_TRUE(testing::wait_for([&] { return port.pages() && !port.pages()->empty(); }, BOUND));
    auto about = port.version();
    auto pages = port.pages();
    for (const auto& page : *pages) {
        port.call((*about)["webSocketDebuggerUrl"], "Target.closeTarget", {{"targetId", page["id"]}});
    }
    ASSERT_EQ(running.wait_for(BOUND), std::future_status::ready);
    auto result = running.get();
    EXPECT_EQ(result.status, LoginStatus::closed);
    EXPECT_FALSE(result.rejected);
    EXPECT_EQ(checks.load(), 0);
}

TEST_F(LoginWindowTest, AWindowLeftByAKilledDriverIsClosedAtTheNextStart) {
    auto driver = os::spawn({.argv = {LOGIN_DRIVER, home.string(), browser.string()}});
    auto port = person();
    driver.kill();
    ASSERT_TRUE(driver.wait_for(5s));
    ASSERT_TRUE(port.version()) << "the window outlives the process that drove it";

    EXPECT_TRUE(sweep(home));
    EXPECT_FALSE(port.version());
    EXPECT_FALSE(fs::exists(home / PROFILE_DIR / PORT_FILE));
    for (int pid : browser_pids()) EXPECT_TRUE(testing::wait_for([pid] { return !alive(pid); }, 10s)) << pid;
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
    std::ofstream(home / PROFILE_DIR / PORT_FILE) << other.port() << "\n/devtools/browser/ours";

    EXPECT_FALSE(sweep(home.path()));
    EXPECT_GE(asked.load(), 1);
    EXPECT_FALSE(fs::exists(home / PROFILE_DIR / PORT_FILE)) << "a stale file is removed";
}

TEST(LoginBrowser, IsFoundThroughTheSettingWhenItNamesAFile) {
    testing::TempDir dir;
    std::ofstream(dir / "my browser") << "";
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
