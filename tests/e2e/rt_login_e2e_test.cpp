// The RUTUBE login window of the built agent: a window left open by an agent killed
// during a login is closed by the next start, with Debian's Chromium run headless.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/agent_world.hpp"
#include "tests/platforms/login_person.hpp"

namespace lumar::testing {
namespace {

using namespace std::chrono_literals;


TEST(AgentLoginWindow, AWindowLeftByAKilledAgentIsClosedAtTheNextStart) {
    AgentWorld world{BotMode::own};
    // Nothing is proven here: the login page need not load.
    LoginPerson person(world.dir().path(), "127.0.0.1");
    EnvVars env = {{"LUMAR_BROWSER", person.browser().string()}};
    world.start(env);
    ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << world.log();
    ASSERT_TRUE(world.pair_in_chat("ABCD-EF12")) << world.log();

    EXPECT_EQ(said(world.press(OWNER, "rtl:go")), "🟣 Открываю окно входа RUTUBE на компьютере, где работает бот…");
    auto window = person.window(world.home());
    ASSERT_EQ(::kill(world.pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return !world.running(); }, 10s));
    ASSERT_TRUE(window.version()) << "the window outlives the killed agent";

    world.start(env);
    EXPECT_TRUE(world.wait_log("закрыл окно входа RUTUBE, брошенное прошлым запуском", 1, 60s)) << world.log();
    EXPECT_FALSE(window.version());
    EXPECT_TRUE(person.browsers_gone(10s));
    world.stop();
}

}  // namespace
}  // namespace lumar::testing
