// The RUTUBE login window in the chat without a browser: the outcome words, what counts
// as pasted session values, the buttons' guards, and the answer after a broken setup.
#include "agent/bot/connect/rt_login.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/bot/connect/rt_texts.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "tests/bot/bot_world.hpp"

namespace lumar::bot {
namespace {

using platforms::LoginResult;
using platforms::LoginStatus;
using testing::BotWorld;
using namespace std::chrono_literals;

// Fragments that both the chat and the page wording must contain when the login was refused,
// whatever status ended the window.
const std::string REFUSED_CHAT = "Вход в окне был, но RUTUBE не пустил с ним бота в Студию";
const std::string REFUSED_PAGE = "Вход в окне был, но RUTUBE не пустил программу в студию";

// Every status has fixed chat and page words. A not_started detail appears in the chat text but
// not on the page.
TEST(RtOutcome, ChatAndPageWordsForEveryEnding) {
    struct Case {
        LoginResult result;
        std::string chat;
        std::string page;
    } cases[] = {
        {{.status = LoginStatus::timeout},
         "⏱ Прошло 10 минут, а вход в RUTUBE так и не завершился — окно я закрыл. Ничего страшного: нажмите, когда "
         "будете у компьютера, и окно откроется снова.",
         "Прошло 10 минут, а вход так и не завершился, окно закрылось. Попробуйте ещё раз, когда будете готовы."},
        {{.status = LoginStatus::closed},
         "Окно RUTUBE закрыли, а вход не завершён. Ничего страшного — откроем ещё раз, когда будете готовы.",
         "Окно RUTUBE закрыли до конца входа. Попробуйте ещё раз."},
        {{.status = LoginStatus::no_browser}, RT_NO_BROWSER, PAGE_RT_NO_BROWSER},
        {{.status = LoginStatus::not_started, .detail = "браузер сразу закрылся"},
         "Окно входа не открылось (браузер сразу закрылся). Попробуйте ещё раз, а если снова не выйдет — подключите "
         "вручную.",
         "Окно входа не открылось. Попробуйте ещё раз, а если снова не выйдет, подключите вручную: пункт «Если окно "
         "входа не открылось» в этом шаге."},
        {{.status = LoginStatus::not_started},
         "Окно входа не открылось. Попробуйте ещё раз, а если снова не выйдет — подключите вручную.",
         "Окно входа не открылось. Попробуйте ещё раз, а если снова не выйдет, подключите вручную: пункт «Если окно "
         "входа не открылось» в этом шаге."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rt_outcome(c.result), c.chat);
        EXPECT_EQ(rt_page_outcome(c.result), c.page);
    }
    // A refused login, then the window timing out or closed: both words say it was refused.
    for (auto status : {LoginStatus::timeout, LoginStatus::closed}) {
        // The rejected flag overrides the plain timeout or closed wording. The check uses find, so
        // other words may surround the fragment.
        LoginResult refused{.status = status, .rejected = true};
        EXPECT_NE(rt_outcome(refused).find(REFUSED_CHAT), std::string::npos) << platforms::status_name(status);
        EXPECT_NE(rt_page_outcome(refused).find(REFUSED_PAGE), std::string::npos) << platforms::status_name(status);
    }
    EXPECT_EQ(rt_event_text(platforms::LoginEvent::half),
              "Жду ещё 5 минут. Если окно потерялось — поищите его на панели задач внизу экрана.");
}

TEST(RtLoginBot, WithoutABrowserOnlyTheManualWayIsOffered) {
    ::unsetenv("LUMAR_BROWSER");
    BotWorld w;
    w.pair();
    // A stale page text is set first, so the final check proves it was replaced.
    w.env->page_said["rutube"] = "старое слово";
    w.press(BotWorld::OWNER, "rtl:go");
    w.link.run([&]() -> awaitable<void> {
        // Waits up to 200 × 10 ms = 2 s for the background login to finish.
        for (int i = 0; i < 200 && rt_login_running(*w.env); ++i) co_await sleep_for(10ms);
    });
    EXPECT_FALSE(rt_login_running(*w.env));
    auto sent = w.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().text, RT_NO_BROWSER);
    // The only keyboard row left is the manual button.
    EXPECT_EQ(sent.back().markup["inline_keyboard"].size(), 1u);
    EXPECT_EQ(sent.back().markup["inline_keyboard"][0][0]["callback_data"], "rtl:manual");
    EXPECT_EQ(w.env->page_said["rutube"], PAGE_RT_NO_BROWSER);
}

TEST(RtLoginBot, TheManualButtonOpensTheRutubeSetupForTheOwnerOnly) {
    BotWorld w;
    w.pair();
    // A stranger's press is denied and leaves the stranger's own conversation with no state.
    w.press(BotWorld::STRANGER, "rtl:manual");
    EXPECT_EQ(w.sent().back().text, DENY);
    EXPECT_TRUE(w.env->conversations.at(BotWorld::STRANGER, BotWorld::STRANGER).state().empty());

    // The owner's press moves the owner's dialog into setup_waiting, marked for rutube, and
    // answers with the HTML manual text.
    w.press(BotWorld::OWNER, "rtl:manual");
    auto& conversation = w.env->conversations.at(BotWorld::OWNER, BotWorld::OWNER);
    EXPECT_EQ(state_of(conversation), State::setup_waiting);
    EXPECT_EQ(conversation.data().value("setup_platform", ""), "rutube");
    auto last = w.sent().back();
    EXPECT_TRUE(last.html);
    EXPECT_EQ(last.text, RUTUBE_MANUAL);
    EXPECT_NE(last.visible().find("studio.rutube.ru в приватном окне"), std::string::npos);
}

TEST(RtLoginBot, TheAnswerAfterABrokenSetupSaysWhetherTheLoginWasSaved) {
    BotWorld w;
    platforms::RutubeCookies login{"j1", "r1", "c1"};
    // With nothing stored, the answer says the login was not saved and offers the again button.
    auto [unsaved, again] = rt_after_crash(*w.env, login);
    EXPECT_EQ(unsaved, RT_NOT_SAVED_AFTER_CRASH);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rows[0][0].text, RT_AGAIN_TEXT);

    // A different stored login still counts as not saved, so the button is offered. Each vault
    // change is followed by refresh before asking again.
    w.ctx.agent->vault().put("rutube", {{"cookies", {{"jwt", "j0"}, {"refreshToken", "r0"}, {"csrftoken", "c0"}}}});
    w.ctx.agent->refresh();
    EXPECT_TRUE(rt_after_crash(*w.env, login).second) << "another login is stored";

    // Only the very same cookies stored give the saved text and no keyboard.
    w.ctx.agent->vault().put("rutube", {{"cookies", login.as_map()}});
    w.ctx.agent->refresh();
    auto [saved, none] = rt_after_crash(*w.env, login);
    EXPECT_EQ(saved, RT_SAVED_AFTER_CRASH);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace lumar::bot
