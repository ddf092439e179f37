// The permanent description: the screen, what a new text must be, the sample, removal,
// and what then goes under a broadcast.
#include "agent/bot/broadcast/church_desc.hpp"

#include <gtest/gtest.h>

#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/states.hpp"
#include "tests/bot/bot_world.hpp"

namespace lumar::bot {
namespace {

using testing::BotWorld;

// The owner's conversation in his private chat, where the chat id equals the user id.
State state(BotWorld& w) { return state_of(w.dispatcher.conversations().at(BotWorld::OWNER, BotWorld::OWNER)); }

TEST(ChurchDesc, ScreenRulesSampleAndRemoval) {
    BotWorld w;
    w.pair();
    w.send(BotWorld::OWNER, "/opisanie");
    auto screen = w.sent().back();
    EXPECT_TRUE(screen.html);
    EXPECT_NE(screen.visible().find(DESC_NONE), std::string::npos);
    // With nothing set, the screen has two inline rows; after saving there are three.
    EXPECT_EQ(screen.markup["inline_keyboard"].size(), 2u) << "no removal while nothing is set";
    // Without a stored description, the broadcast text is the title plus a preacher line.
    EXPECT_EQ(broadcast_description(*w.env, "Служение", "Иван"), "Служение\nПроповедует: Иван");

    struct Case {
        std::string text;
        std::string answer;
    };
    // A refused text leaves the step waiting, so the next message is still taken as the
    // description; 3001 characters is one over the limit.
    const std::vector<Case> refused = {
        {"/start_over", DESC_COMMAND},
        {std::string(3001, 'a'), "Длинновато: 3001 знаков, а нужно не больше 3000. Сократите и пришлите ещё раз."},
    };
    for (const auto& c : refused) {
        w.send(BotWorld::OWNER, c.text);
        EXPECT_EQ(w.sent().back().text, c.answer);
        EXPECT_EQ(state(w), State::church_desc_waiting);
    }
    // The 2900 characters plus the prefix stay under 3000; the <, > and & must survive the HTML
    // screen, and any request the fake refused fails the test.
    const std::string mine = "Церковь <Вифания> & друзья\nАдрес: " + std::string(2900, 'a');
    w.send(BotWorld::OWNER, mine);
    EXPECT_EQ(w.sent().back().text, DESC_SAVED);
    EXPECT_EQ(state(w), State::none);
    EXPECT_EQ(broadcast_description(*w.env, "Служение", "Иван"), mine);

    w.send(BotWorld::OWNER, "/opisanie");
    for (const auto& r : w.telegram.refused()) ADD_FAILURE() << r.method << ": " << r.description;
    screen = w.sent().back();
    EXPECT_NE(screen.visible().find("Сейчас под эфирами стоит:\n" + mine), std::string::npos) << screen.text;
    EXPECT_EQ(screen.markup["inline_keyboard"].size(), 3u);

    // Choosing the sample stores it but keeps the step waiting.
    w.press(BotWorld::OWNER, "church_desc_sample");
    EXPECT_EQ(w.meta("church_desc"), DESC_SAMPLE);
    EXPECT_EQ(state(w), State::church_desc_waiting) << "the next message still replaces the sample";

    w.press(BotWorld::OWNER, "church_desc_off");
    EXPECT_EQ(w.sent().back().text, DESC_REMOVED);
    EXPECT_EQ(w.meta("church_desc"), "");
    // With no description and no preacher, only the title remains.
    EXPECT_EQ(broadcast_description(*w.env, "Служение", ""), "Служение");
}

}  // namespace
}  // namespace lumar::bot
