// The agent program with the church's own bot, end to end: the built program talks to a
// fake Telegram by a route fixed in its settings and to the fake service's server by
// its real-looking name, and a church pairs it in the chat, lets a helper in and
// unbinds it again, all in one run.
#include <gtest/gtest.h>

#include "tests/e2e/agent_world.hpp"
#include "tests/e2e/bot_texts.hpp"

namespace lumar::testing {
namespace {

using namespace std::chrono_literals;
using namespace bot_texts;
using nlohmann::json;

constexpr std::int64_t STRANGER = 999;

const std::vector<std::vector<std::string>> MAIN_KEYBOARD = {
    {"🎬 Новый эфир"}, {"⚪ YouTube", "⚪ RUTUBE", "⚪ VK"}, {"⚙️ Настройки"}};


void expect_main_keyboard(const std::optional<SeenRequest>& m) {
    ASSERT_TRUE(m);
    EXPECT_EQ(keyboard_rows(*m), MAIN_KEYBOARD) << markup_of(*m).dump();
    EXPECT_EQ(markup_of(*m).value("is_persistent", false), true) << markup_of(*m).dump();
}

void expect_keyboard_removed(const std::optional<SeenRequest>& m) {
    ASSERT_TRUE(m);
    EXPECT_EQ(markup_of(*m).value("remove_keyboard", false), true) << markup_of(*m).dump();
}

class OwnBot : public ::testing::Test {
protected:
    void SetUp() override {
        world.start();
        ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << "no polling\n" << world.log();
    }
    void TearDown() override {
        for (const auto& r : world.telegram().refused())
            ADD_FAILURE() << "Telegram refused " << r.method << ": " << r.description << "\n" << r.fields.dump();
        EXPECT_FALSE(world.telegram().saw_agent_key()) << "the agent key reached Telegram";
        EXPECT_EQ(world.count("агент упал"), 0u) << world.log();
    }

    AgentWorld world{BotMode::own};
};

TEST_F(OwnBot, PairsInTheChatLetsAHelperInAndUnbinds) {
    // Nobody owns the bot yet: the welcome, with no keyboard.
    auto hello = world.say(OWNER, "/start");
    EXPECT_EQ(said(hello), WELCOME);
    expect_keyboard_removed(hello);

    // A code typed the way people type it; the server gets it cleaned. The account name
    // comes from the server and goes into an HTML text: markup characters stay text.
    const std::string account = "o&wner<\"1\">";
    world.server().answer("POST /api/agent/redeem",
                          Answer::json(200, {{"agent_key", world.server().agent_key()},
                                             {"tg_id", OWNER},
                                             {"username", account}}));
    auto greeted = world.say(OWNER, "abcd ef12");
    ASSERT_TRUE(greeted) << world.log();
    EXPECT_EQ(visible_text(*greeted), paired(account)) << text_of(*greeted);
    expect_main_keyboard(greeted);
    EXPECT_EQ(world.server().last("POST /api/agent/redeem").json.value("code", ""), "ABCD-EF12");

    EXPECT_EQ(said(world.say(STRANGER, "/start")), DENY);
    // A stranger's code is refused without asking the server.
    auto redeemed = world.server().requests("POST /api/agent/redeem").size();
    EXPECT_EQ(said(world.say(STRANGER, "WXYZ-1234")), DENY);
    EXPECT_EQ(world.server().requests("POST /api/agent/redeem").size(), redeemed);

    auto ready = world.say(OWNER, "/start");
    EXPECT_EQ(said(ready), READY_HEAD + KB_HELP);
    expect_main_keyboard(ready);

    // The status screen and a platform card, both HTML, both taken by Telegram.
    std::size_t mark = world.sent();
    world.telegram().push_message(OWNER, OWNER, "/status");
    EXPECT_EQ(said(world.reply(OWNER, mark)), "Проверяю площадки…");
    auto status = world.reply(OWNER, mark + 1, 30s);
    EXPECT_NE(said(status).find("Ни одна площадка ещё не подключена. Нажмите на нужную внизу — подключим."),
              std::string::npos)
        << said(status);
    expect_main_keyboard(status);
    auto card = world.say(OWNER, "⚪ YouTube");
    EXPECT_EQ(said(card).rfind("<b>YouTube</b>: ⚪ не подключена.\n", 0), 0u) << said(card);
    ASSERT_TRUE(card);
    EXPECT_EQ(markup_of(*card)["inline_keyboard"][0][0].value("callback_data", ""), "sts:fix:youtube");

    // The owner lets a helper in; in the church's own bot a helper does what the owner
    // does, except revoking everything.
    EXPECT_EQ(said(world.say(OWNER, "/helper 42")), "✅ Впустил 42. Теперь он тоже может вести эфиры.");
    auto helper_ready = world.say(HELPER, "/start");
    EXPECT_EQ(said(helper_ready), READY_HEAD + KB_HELP);
    expect_main_keyboard(helper_ready);
    auto presses = world.answered_presses();
    EXPECT_EQ(said(world.press(HELPER, "revoke")), REVOKE_OWNER_ONLY);
    EXPECT_EQ(said(world.press(STRANGER, "do_unbind")), DENY);
    // A button no handler knows (an old message's, say) still stops spinning.
    world.telegram().push_callback(OWNER, OWNER, "gone:button");
    EXPECT_TRUE(wait_for([&] { return world.answered_presses() >= presses + 3; }, 10s))
        << "a press was left spinning";
    EXPECT_TRUE(world.server().requests("POST /api/agent/unbind").empty());

    // Unbinding asks first, then drops the binding here and at the server.
    auto ask = world.say(OWNER, "/unbind");
    EXPECT_EQ(said(ask), UNBIND_ASK);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->fields.value("parse_mode", ""), "HTML");
    EXPECT_EQ(markup_of(*ask)["inline_keyboard"],
              json::parse(R"([[{"text":"Да, отвязать","callback_data":"do_unbind"}]])"));
    // Pressed twice in a row: the presses run one after the other, so the second one
    // hears that nothing is bound any more, and the server is asked once.
    std::size_t before_press = world.sent();
    world.telegram().push_callback(OWNER, OWNER, "do_unbind");
    world.telegram().push_callback(OWNER, OWNER, "do_unbind");
    auto unbound = world.reply(OWNER, before_press);
    EXPECT_EQ(said(unbound), UNBOUND);
    expect_keyboard_removed(unbound);
    EXPECT_EQ(said(world.reply(OWNER, before_press + 1)), NOTHING_BOUND);
    ASSERT_EQ(world.server().requests("POST /api/agent/unbind").size(), 1u);
    auto unbind = world.server().last("POST /api/agent/unbind");
    EXPECT_EQ(unbind.header("X-Agent-Key"), world.server().agent_key());

    // Nobody owns it again: the welcome, and the next code makes a new owner.
    auto again = world.say(OWNER, "/start");
    EXPECT_EQ(said(again), WELCOME);
    expect_keyboard_removed(again);
    EXPECT_EQ(said(world.say(HELPER, "/start")), WELCOME);
    EXPECT_EQ(said(world.say(HELPER, "ABCD-EF12")), paired("owner"));
    EXPECT_EQ(said(world.say(HELPER, "/start")), READY_HEAD + KB_HELP);
    EXPECT_EQ(said(world.say(OWNER, "/start")), DENY);

    EXPECT_TRUE(world.running());
    EXPECT_EQ(world.count("запущен, домашняя папка"), 1u) << "the agent restarted";
}

// Where Telegram is reachable only through the service's relay, the bot hears nothing
// until the computer is paired; a code on the settings page brings it to life without a
// restart, and the owner is greeted in the chat.
TEST(OwnBotThroughTheRelay, PairsOnThePageAndGreetsTheOwner) {
    AgentWorld world(BotMode::own);
    world.start({{"LUMAR_TG_API", "relay"}});
    ASSERT_TRUE(wait_for([&] { return !world.opened().empty(); }, 30s))
        << "the refused route did not open the settings page\n" << world.log();
    EXPECT_GT(world.passage().relay_calls(), 0);
    EXPECT_TRUE(world.telegram().seen().empty()) << "Telegram was reached before pairing";

    auto page = world.pair_on_page("ABCD-EF12");
    EXPECT_EQ(page.status, 200) << page.body.dump();
    EXPECT_EQ(page.body.value("note", ""),
              "Привязано к аккаунту @owner. Бот оживает — строка «Телеграм» выше позеленеет сама, а в чате бота "
              "появятся кнопки.")
        << page.body.dump();
    auto greeting = world.reply(OWNER, 0, 60s);
    EXPECT_EQ(said(greeting), paired("owner")) << world.log();
    expect_main_keyboard(greeting);
    ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << "no polling through the relay";
    EXPECT_EQ(said(world.say(OWNER, "/start")), READY_HEAD + KB_HELP);

    for (const auto& r : world.telegram().refused())
        ADD_FAILURE() << "Telegram refused " << r.method << ": " << r.description << "\n" << r.fields.dump();
    EXPECT_FALSE(world.telegram().saw_agent_key()) << "the agent key reached Telegram";
    EXPECT_EQ(world.count("запущен, домашняя папка"), 1u) << "the agent restarted";
}

}  // namespace
}  // namespace lumar::testing
