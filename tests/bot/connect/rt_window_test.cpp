// The RUTUBE login window from the chat with Debian's Chromium, headless, against the
// Studio fake: the window's progress in the chat, the proven login handed to the setup,
// a second press while it runs, and a window closed before any login.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/connect/rt_texts.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/platforms/login_window.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/platforms/login_person.hpp"
#include "tests/platforms/login_site.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;
using testing::LoginPerson;
using namespace std::chrono_literals;

class RtWindowBot : public ::testing::Test {
protected:
    void SetUp() override {
        site.start();
        person.emplace(w.dir.path(), site.address());
        ::setenv("LUMAR_BROWSER", person->browser().c_str(), 1);
        // The agent's clients reach the Studio fake; set up before the first message.
        w.ctx.agent.reset();
        w.ctx.agent = std::make_unique<app::Agent>(
            w.ctx.home, app::AgentOptions{.http = std::make_shared<net::Client>(site.client_options()), .run_dir = w.dir / "run"});
        w.pair();
        w.env->setup = &setup;
    }

    void TearDown() override { ::unsetenv("LUMAR_BROWSER"); }

    // Runs the loop until the background login has ended, while the person acts.
    void settle(std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        w.link.run(
            [&]() -> awaitable<void> {
                while (rt_login_running(*w.env) && std::chrono::steady_clock::now() < end) co_await sleep_for(50ms);
            },
            limit + 5s);
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& s : w.sent()) out.push_back(s.text);
        return out;
    }

    BotWorld w;
    testing::LoginSite site;
    std::optional<LoginPerson> person;
    // The setup that takes the window's login, recording what it was handed.
    struct SetupRecord : bot::SetupPort {
        std::vector<json> finished;
        awaitable<bool> finish(std::int64_t chat, std::string platform, json record) override {
            finished.push_back({{"chat", chat}, {"platform", platform}, {"record", record}});
            co_return true;
        }
    } setup;
    std::vector<json>& finished = setup.finished;
};

TEST_F(RtWindowBot, AWindowLoginIsToldInTheChatAndHandedToTheSetup) {
    testing::LogCapture log;
    w.press(BotWorld::OWNER, "rtl:go");
    EXPECT_TRUE(rt_login_running(*w.env));
    w.press(BotWorld::OWNER, "rtl:go");
    EXPECT_EQ(w.sent().back().text, RT_ALREADY) << "one window at a time";

    json good = site.login(10 * 86400);
    auto playing = std::async(std::launch::async, [&] {
        auto window = person->window(w.ctx.home);
        // A person takes a while to type: the window's first look finds no login yet,
        // so the one that comes is news ("seen"), not one the profile held before.
        std::this_thread::sleep_for(platforms::LoginTimes{}.poll + 1s);
        LoginPerson::put(window, json::array({LoginPerson::cookie("jwt", good["jwt"], ".rutube.ru"),
                                              LoginPerson::cookie("refreshToken", good["refreshToken"], ".rutube.ru"),
                                              LoginPerson::cookie("csrftoken", good["csrftoken"], ".rutube.ru")}));
    });
    settle(60s);
    playing.get();

    EXPECT_FALSE(rt_login_running(*w.env));
    EXPECT_FALSE(platforms::window_open());
    EXPECT_TRUE(person->browsers_gone(10s));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["platform"], "rutube");
    EXPECT_EQ(finished[0]["chat"], BotWorld::OWNER);
    EXPECT_EQ(finished[0]["record"]["cookies"],
              (json{{"jwt", good["jwt"]}, {"refreshToken", good["refreshToken"]}, {"csrftoken", good["csrftoken"]}}));
    auto said = texts();
    for (const std::string& expected : {std::string(RT_OPENING), rt_event_text(platforms::LoginEvent::opened),
                                        rt_event_text(platforms::LoginEvent::seen)}) {
        EXPECT_NE(std::find(said.begin(), said.end(), expected), said.end()) << expected;
    }
    EXPECT_EQ(w.env->page_said.count("rutube"), 0u);
    for (const char* name : {"jwt", "refreshToken", "csrftoken"}) {
        EXPECT_FALSE(log.contains(good[name].get<std::string>())) << name << " in the log";
    }
}

TEST_F(RtWindowBot, AWindowClosedBeforeTheLoginOffersTheButtonAgain) {
    w.press(BotWorld::OWNER, "rtl:go");
    auto playing = std::async(std::launch::async, [&] {
        auto window = person->window(w.ctx.home);
        LoginPerson::close_pages(window);
    });
    settle(60s);
    playing.get();

    EXPECT_FALSE(rt_login_running(*w.env));
    auto last = w.sent().back();
    EXPECT_EQ(last.text, rt_outcome({.status = platforms::LoginStatus::closed}));
    EXPECT_EQ(last.markup["inline_keyboard"][0][0]["text"], RT_AGAIN_TEXT);
    EXPECT_EQ(w.env->page_said["rutube"], "Окно RUTUBE закрыли до конца входа. Попробуйте ещё раз.");
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(person->browsers_gone(10s));
}

}  // namespace
}  // namespace lumar::bot
