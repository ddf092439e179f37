// The settings page's calls into the bot, as start-up hands them to the page.
#include "agent/core/page_status.hpp"

#include <gtest/gtest.h>

#include "agent/base/errors.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::core {
namespace {

struct RecordingBot : app::PagePort {
    std::vector<std::string> calls;
    std::string pair_code(const std::string& code) override {
        calls.push_back("pair " + code);
        return "paired";
    }
    std::string lock_recover(const std::string&) override { return "recovered"; }
    std::string lock_reset() override { return "reset"; }
    app::PageNote keys_put(const std::string& kind, const app::PageFields&) override { return {"keys " + kind, ""}; }
    app::PageNote connect(const std::string& name) override { return {"connect " + name, ""}; }
    std::string hold(const std::string& name, bool) override { return "hold " + name; }
};

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const UserError& e) {
        return e.what();
    }
    return "(no refusal)";
}

TEST(SettingsPageCalls, AskForTheBotKeyFirstAndReachTheBotOnceItExists) {
    testing::TempDir dir;
    boost::asio::io_context loop;
    app::AgentContext ctx(loop, dir.path(), false);
    // The page opens while the bot key is still to be fixed: no bot behind it yet.
    auto page = _settings_ctx(ctx);
    EXPECT_EQ(refusal([&] { page.pair_code("ABCD-EF12"); }), "Сначала сохраните ключ бота выше — привязка после него.");
    EXPECT_EQ(refusal([&] { page.connect("rutube"); }), "Здесь это не работает.");
    EXPECT_EQ(refusal([&] { page.lock_reset(); }), "Здесь это не работает.");
    // The same page reaches the bot as soon as start-up has made it.
    RecordingBot bot;
    ctx.page = &bot;
    EXPECT_EQ(page.pair_code("ABCD-EF12"), "paired");
    EXPECT_EQ(page.connect("rutube").note, "connect rutube");
    EXPECT_EQ(page.hold("vk", true), "hold vk");
    EXPECT_EQ(bot.calls, std::vector<std::string>{"pair ABCD-EF12"});
}

}  // namespace
}  // namespace lumar::core
