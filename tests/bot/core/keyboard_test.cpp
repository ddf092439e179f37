// The keyboard's colours follow the platforms, reach only the church's own chats, and
// are remembered as shown only when the message really went out.
#include "agent/bot/core/keyboard.hpp"

#include <gtest/gtest.h>

#include "agent/bot/core/texts.hpp"
#include "tests/bot/bot_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;

std::vector<std::string> platform_row(const testing::Sent& s) {
    auto rows = s.keyboard();
    return rows.size() >= 2 ? rows[1] : std::vector<std::string>{};
}

TEST(PlatformButton, TheNameDecidesNotTheColour) {
    struct Case {
        const char* text;
        std::optional<std::string> platform;
    };
    const Case cases[] = {
        {"🟢 RUTUBE", "rutube"}, {"🔴 RUTUBE", "rutube"}, {" ⚪ YouTube ", "youtube"}, {"🟡 VK", "vk"},
        {"🔒 ВКонтакте", "vk"},  {"🔴 вк", "vk"},         {"RUTUBE", std::nullopt},  {"🟢 RUTUBE live", std::nullopt},
        {"🎬 Новый эфир", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(plat_button(c.text), c.platform) << c.text;
}

TEST(Keyboard, ColoursFollowThePlatformsAndAreNotedOnlyAfterASend) {
    struct Case {
        const char* rutube;
        const char* button;
    };
    for (const Case& c : {Case{"ok", "🟢 RUTUBE"}, Case{"dead", "🔴 RUTUBE"}, Case{"expiring", "🟡 RUTUBE"}}) {
        SCOPED_TRACE(c.rutube);
        BotWorld w(true);
        w.pair();
        w.bind({"rutube"});
        w.set_meta("last_key_status", {{"rutube", c.rutube}});
        // Any plain message to the owner carries the colours of the moment.
        w.send(BotWorld::OWNER, "просто текст");
        EXPECT_EQ(w.sent().back().visible(), PAIR_NOT_CODE_PAIRED);
        EXPECT_EQ(platform_row(w.sent().back()), (std::vector<std::string>{"⚪ YouTube", c.button, "⚪ VK"}));
        EXPECT_EQ(w.meta(KB_SHOWN), (json{{"youtube", "off"}, {"rutube", c.rutube}, {"vk", "off"}}));
    }
    // A send that fails leaves the shown colours unnoted; the next one notes them.
    BotWorld w(true);
    w.pair();
    w.bind({"rutube"});
    w.set_meta("last_key_status", {{"rutube", "dead"}});
    w.telegram.flood(1, 30);
    w.send(BotWorld::OWNER, "ещё текст");
    EXPECT_TRUE(w.meta(KB_SHOWN).is_null());
    w.send(BotWorld::OWNER, "и ещё");
    EXPECT_EQ(platform_row(w.sent().back()), (std::vector<std::string>{"⚪ YouTube", "🔴 RUTUBE", "⚪ VK"}));
    EXPECT_EQ(w.meta(KB_SHOWN)["rutube"], "dead");
}

TEST(Keyboard, AStrangersChatNeverGetsTheKeyboardAndUnboundPlatformsAreWhite) {
    BotWorld w(true);
    w.pair();
    w.send(BotWorld::STRANGER, "привет");
    EXPECT_TRUE(w.sent().back().markup.is_null());
    w.send(BotWorld::OWNER, "привет");
    EXPECT_EQ(platform_row(w.sent().back()), (std::vector<std::string>{"⚪ YouTube", "⚪ RUTUBE", "⚪ VK"}));
}

TEST(Keyboard, ACardOfAPlatformThatChangedFirstFixesTheKeyboard) {
    BotWorld w(true);
    w.pair();
    w.bind({"rutube"});
    // The owner last saw RUTUBE green; its login cannot be read now.
    w.set_meta(KB_SHOWN, {{"youtube", "off"}, {"rutube", "ok"}, {"vk", "off"}});
    w.send(BotWorld::OWNER, "🟢 RUTUBE");
    auto sent = w.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].visible(), "🟡 RUTUBE: не смог проверить — возможно, моргнула связь.");
    EXPECT_EQ(platform_row(sent[0]), (std::vector<std::string>{"⚪ YouTube", "🟡 RUTUBE", "⚪ VK"}))
        << "the change line carries the fresh keyboard";
    EXPECT_EQ(sent[1].visible().rfind("RUTUBE: 🟡 не смог проверить.", 0), 0u) << sent[1].visible();
    EXPECT_EQ(sent[1].markup["inline_keyboard"][0][0]["callback_data"], "sts:fix:rutube");
    EXPECT_EQ(w.meta("last_key_status")["rutube"], "unknown");
}

}  // namespace
}  // namespace lumar::bot
