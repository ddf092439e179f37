// Who gets which answer: every role against the guarded commands, buttons and presses.
#include <gtest/gtest.h>

#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/plan/plan_texts.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/telegram/html_check.hpp"

namespace lumar::bot {
namespace {

using testing::BotWorld;

enum class Role { nobody, owner, own_helper, shared_owner, shared_helper, stranger, shared_nobody };

const char* role_name(Role r) {
    switch (r) {
        case Role::nobody: return "nobody paired";
        case Role::owner: return "owner";
        case Role::own_helper: return "own-bot helper";
        case Role::shared_owner: return "shared owner";
        case Role::shared_helper: return "shared helper";
        case Role::stranger: return "stranger";
        case Role::shared_nobody: return "shared, nobody paired";
    }
    return "";
}

struct Entry {
    const char* what;
    bool press;  // a button press rather than a message
    std::vector<std::pair<Role, std::string>> answers;  // the start of the first answer
};

// Builds a fresh world for one role and reports, through user, which chat id that role writes
// from. Shared roles get a world built with false, the others with true. Only the two nobody roles
// stay unpaired. Nobody, owner and shared owner all write as OWNER, so one id stands for three
// roles and the world alone tells them apart.
std::unique_ptr<BotWorld> world_for(Role role, std::int64_t& user) {
    bool shared = role == Role::shared_owner || role == Role::shared_helper || role == Role::shared_nobody;
    auto w = std::make_unique<BotWorld>(!shared);
    if (role != Role::nobody && role != Role::shared_nobody) w->pair();
    // Example: Role::shared_helper gives a shared, paired world and user HELPER; Role::nobody
    // gives an own-bot, unpaired world and user OWNER.
    user = role == Role::stranger                                   ? BotWorld::STRANGER
           : role == Role::own_helper || role == Role::shared_helper ? BotWorld::HELPER
                                                                     : BotWorld::OWNER;
    return w;
}

// Walks a table of guarded entries (commands, keyboard texts, button presses) and checks the start
// of the first reply for each listed role. A role left out of an entry's list is not checked
// there.
TEST(Roles, EveryRoleGetsThePartsAnswerAtEveryGuardedEntry) {
    // Held as std::string so the table's answers can hold these texts next to plain literals.
    const std::string deny = DENY;
    const std::string helper_no = HELPER_NO;
    const std::vector<Entry> entries = {
        {"/start", false,
         {{Role::nobody, WELCOME}, {Role::shared_nobody, SHARED_NOT_PAIRED}, {Role::owner, "Готов к работе"},
          {Role::own_helper, "Готов к работе"}, {Role::shared_helper, "Готов к работе"}, {Role::stranger, deny}}},
        {"/status", false,
         {{Role::nobody, deny}, {Role::owner, CHECKING}, {Role::shared_helper, CHECKING}, {Role::stranger, deny}}},
        {BTN_SETTINGS, false,
         {{Role::nobody, WELCOME}, {Role::owner, "⚙️ Настройки"}, {Role::own_helper, "⚙️ Настройки"},
          {Role::shared_helper, helper_no}, {Role::stranger, deny}}},
        {"/unbind", false,
         {{Role::nobody, deny}, {Role::owner, "🔓 Отвязать бота от аккаунта?"}, {Role::own_helper, "🔓 Отвязать"},
          {Role::shared_helper, helper_no}, {Role::stranger, deny}}},
        {"/fix", false,
         {{Role::nobody, deny}, {Role::owner, "Что чиним? /fix rutube | vk | youtube"}, {Role::shared_helper, helper_no},
          {Role::stranger, deny}}},
        {"/helper 42", false,
         {{Role::nobody, deny}, {Role::owner, "✅ Впустил 42."}, {Role::own_helper, "✅ Впустил 42."},
          {Role::shared_owner, HELPER_BY_LINK}, {Role::shared_helper, helper_no}, {Role::stranger, deny}}},
        {"/helper друг", false, {{Role::owner, "Кого впустить: /helper 123456789"}}},
        {"⚪ RUTUBE", false,
         {{Role::nobody, WELCOME}, {Role::owner, "RUTUBE: ⚪ не подключена."}, {Role::stranger, deny}}},
        {"привет", false,
         {{Role::nobody, PAIR_NOT_CODE}, {Role::owner, PAIR_NOT_CODE_PAIRED}, {Role::shared_owner, PAIR_NOT_CODE_PAIRED},
          {Role::shared_helper, PAIR_NOT_CODE_HELPER}, {Role::stranger, deny}, {Role::shared_nobody, deny}}},
        {"https://youtu.be/abc", false, {{Role::shared_owner, "Таймкоды и описание по ссылке"}}},
        {"status", true, {{Role::nobody, deny}, {Role::owner, CHECKING}, {Role::stranger, deny}}},
        {"people", true,
         {{Role::nobody, deny}, {Role::owner, HELPERS_NO_LINK}, {Role::shared_helper, helper_no},
          {Role::stranger, deny}}},
        {"revoke", true,
         {{Role::nobody, REVOKE_NOTHING}, {Role::owner, "🔒 Отозвать всё?"}, {Role::own_helper, REVOKE_OWNER_ONLY},
          {Role::shared_helper, REVOKE_OWNER_ONLY}, {Role::stranger, deny}}},
        {"sts:fix:vk", true,
         {{Role::owner, "🔵 Подключаем VK"}, {Role::shared_helper, helper_no}, {Role::stranger, deny}}},
        {"plan:show", true, {{Role::owner, PLAN_EMPTY}, {Role::stranger, deny}}},
        {"cov_gen", true, {{Role::own_helper, WIZARD_GONE}, {Role::shared_helper, helper_no}}},
        {"/opisanie", false, {{Role::own_helper, "📝 Постоянное описание"}, {Role::shared_helper, helper_no}}},
        {"when:now", true, {{Role::stranger, deny}}},
    };
    // Each entry and role pair gets its own new world, so no pairing, helper list or dialog step
    // carries over from the previous case.
    for (const auto& entry : entries) {
        for (const auto& [role, answer] : entry.answers) {
            SCOPED_TRACE(std::string(entry.what) + " by " + role_name(role));
            std::int64_t user = 0;
            auto w = world_for(role, user);
            // For a press, entry.what is used as the callback data; for a message, it is the typed
            // text.
            if (entry.press) {
                w->press(user, entry.what);
                // A press must get exactly one answerCallbackQuery, whatever the role, refusals
                // included.
                EXPECT_EQ(w->telegram.seen("answerCallbackQuery").size(), 1u) << "the press was not answered once";
            } else {
                w->send(user, entry.what);
            }
            auto sent = w->sent();
            ASSERT_FALSE(sent.empty()) << "no answer";
            // Prefix match: substr stops at the end of a shorter reply, so a reply shorter than
            // the expected start can never compare equal.
            EXPECT_EQ(sent[0].visible().substr(0, answer.size()), answer) << sent[0].visible();
            // Every reply sent as HTML, not just the first, must pass the markup check.
            for (const auto& s : sent) {
                if (s.html) {
                    EXPECT_FALSE(testing::html_problem(s.text)) << s.text;
                }
            }
        }
    }
}

TEST(Roles, HelpersSeeNoSettingsAndTheSharedHelperGetsTheShortHelp) {
    {
        // Shared mode (false): the helper's /start carries the helpers' short help, and no button
        // in any row of its keyboard is the settings button.
        BotWorld w(false);
        w.pair();
        w.send(BotWorld::HELPER, "/start");
        auto sent = w.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].text.find(KB_HELP_HELPER), std::string::npos);
        for (const auto& row : sent[0].keyboard()) {
            for (const auto& button : row) EXPECT_NE(button, BTN_SETTINGS);
        }
        w.send(BotWorld::OWNER, "/start");
        // In the same shared world the owner's keyboard ends with a row holding the settings
        // button alone.
        EXPECT_EQ(w.sent().back().keyboard().back(), std::vector<std::string>{BTN_SETTINGS});
    }
    {
        BotWorld w(true);
        w.pair();
        w.send(BotWorld::HELPER, "/start");
        EXPECT_EQ(w.sent().back().keyboard().back(), std::vector<std::string>{BTN_SETTINGS})
            << "an own-bot helper runs the church like its owner";
    }
}

// A helper whose rights are taken away mid-dialog must not have its next text consumed by that
// dialog step.
TEST(Roles, ADialogStepCountsOnlyWhileItsRightsLast) {
    BotWorld w(true);
    w.pair();
    // Dialogs are keyed by chat and user; in a private chat both are the helper's id.
    auto& conversation = w.dispatcher.conversations().at(BotWorld::HELPER, BotWorld::HELPER);
    conversation.set_state("Setup:waiting");
    // The owner takes the helper's rights away while the helper's setup dialog waits.
    w.set_meta("helpers", nlohmann::json::array());
    // If the waiting step still counted, this text would be taken as a key; the reply must be the
    // plain refusal and the step must be cleared.
    w.send(BotWorld::HELPER, "vk-key-that-should-not-be-taken");
    ASSERT_FALSE(w.sent().empty());
    EXPECT_EQ(w.sent().back().visible(), DENY);
    EXPECT_EQ(conversation.state(), "");
}

// Letting someone in clears only that person's dialog; the owner's unfinished dialog stays where
// it was.
TEST(Roles, ChangingThePeopleForgetsOnlyTheDialogsOfThoseWhoseRightsChanged) {
    BotWorld w(true);
    w.pair();
    auto& owner_dialog = w.dispatcher.conversations().at(BotWorld::OWNER, BotWorld::OWNER);
    owner_dialog.set_state("NewStream:title");
    // User 77 has a dialog open before being let in; being let in clears it.
    auto& newcomer_dialog = w.dispatcher.conversations().at(77, 77);
    newcomer_dialog.set_state("NewStream:title");
    // Extra spaces between the command and the number are still the number.
    w.send(BotWorld::OWNER, "/helper  77");
    EXPECT_EQ(w.sent().back().visible(), "✅ Впустил 77. Теперь он тоже может вести эфиры.");
    EXPECT_EQ(owner_dialog.state(), "NewStream:title") << "the owner's half-typed broadcast stays";
    EXPECT_EQ(newcomer_dialog.state(), "");
    // The helpers list keeps the order people were let in: the world's existing helper first, then
    // 77.
    EXPECT_EQ(w.meta("helpers"), (nlohmann::json{BotWorld::HELPER, 77}));
    // Letting the same number in again leaves the list as it was, with no duplicate.
    w.send(BotWorld::OWNER, "/helper 77");
    EXPECT_EQ(w.meta("helpers"), (nlohmann::json{BotWorld::HELPER, 77})) << "a helper is let in once";
}

TEST(Roles, AKeyboardButtonMidDialogAnswersAndLeavesTheDialogAtItsStep) {
    BotWorld w(true);
    w.pair();
    auto& dialog = w.dispatcher.conversations().at(BotWorld::OWNER, BotWorld::OWNER);
    dialog.set_state("NewStream:preacher");
    // Data already typed in the dialog; the button press must keep it as well as the step.
    dialog.merge({{"title", "Рождество"}});
    w.send(BotWorld::OWNER, BTN_SETTINGS);
    EXPECT_EQ(w.sent().back().visible().rfind("⚙️ Настройки", 0), 0u);
    EXPECT_EQ(dialog.state(), "NewStream:preacher");
    EXPECT_EQ(dialog.data()["title"], "Рождество");
}

}  // namespace
}  // namespace lumar::bot
