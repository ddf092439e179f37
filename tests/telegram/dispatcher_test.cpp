/*
 * Tests the Dispatcher end to end. A fake Telegram server queues updates, and a Poller long-polls
 * it through the Link and hands each update to the Dispatcher. The handlers reply by calling the
 * bot, and the fake records every request it gets. ChurchBot registers commands and buttons before
 * the conversation-state handler and puts an owner guard on two of them, so the tests can check
 * which handler takes an update, who a guard refuses, and that dialog state is kept per chat and
 * user. Each test pushes updates inside polling(), waits with until() for replies to appear, and
 * checks the recorded texts once polling has wound down.
 */
#include "agent/telegram/dispatcher.hpp"

#include <gtest/gtest.h>

#include "agent/telegram/poller.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/harness.hpp"

namespace lumar::telegram {
namespace {

using namespace std::chrono_literals;
using testing::FakeTelegram;
using testing::Link;

// The only user id the owner_only guard lets through.
constexpr std::int64_t OWNER = 501;
constexpr std::int64_t STRANGER = 777;
// Positive, so the fake marks its messages as a private chat; tests use -CHAT to get a group chat.
constexpr std::int64_t CHAT = 9001;

// A small bot in the shape of the real one: commands and buttons first, then
// conversation states, with an owner guard on the buttons.
struct ChurchBot {
    // Declared first because members are built in declaration order, and link reads this fake's
    // token and base address.
    FakeTelegram telegram;
    Link link{RouteOptions{.token = telegram.token(), .server = "http://127.0.0.1:1", .override_text = telegram.base()}};
    Dispatcher dispatcher{link.io.get_executor(), *link.bot};
    // Declared after dispatcher, because the poller is built holding it.
    Poller poller{link.io.get_executor(), *link.bot, dispatcher, {.poll_time = 1s, .pause = 50ms}};
    // Holds the /slow handler inside its await until a test calls set().
    AsyncEvent release_slow{link.io.get_executor()};
    std::vector<std::string> titles;
    std::vector<std::string> plan_data;

    // Registration order matters: commands and the button come before the in_state handler, so a
    // command sent mid-dialog is served by the command and the dialog stays at its step.
    ChurchBot() {
        // Builds a handler that sends one fixed text; the text is captured by value, so each
        // handler owns its copy.
        auto say = [](std::string text) {
            return [text](Context& ctx) -> awaitable<void> { co_await ctx.bot.send_message(ctx.chat_id(), text); };
        };
        // Answers a button press before checking the user, so a refused press is still answered; a
        // non-owner gets the refusal text and false.
        Guard owner_only = [](Context& ctx) -> awaitable<bool> {
            if (ctx.callback) co_await ctx.bot.answer_callback_query(ctx.callback->id);
            if (ctx.user() && ctx.user()->id == OWNER) co_return true;
            co_await ctx.bot.send_message(ctx.chat_id(), "Этот бот принадлежит конкретной церкви.");
            co_return false;
        };
        dispatcher.on_message(filters::command("start"), [](Context& ctx) -> awaitable<void> {
            // Clearing first lets /start reset a dialog from any step.
            ctx.conversation.clear();
            co_await ctx.bot.send_message(ctx.chat_id(), "Готов к работе.");
        });
        // guarded() runs owner_only first, and the test on refused guards shows a refusal leaves
        // the stranger's state empty.
        dispatcher.on_message(filters::text_is("🎬 Новый эфир"), guarded(owner_only, [](Context& ctx) -> awaitable<void> {
                                  ctx.conversation.set_state("NewStream:title");
                                  // merge adds to the stored data, so step survives the title
                                  // merge later: the data ends as {step: 1, title: ...}.
                                  ctx.conversation.merge({{"step", 1}});
                                  co_await ctx.bot.send_message(ctx.chat_id(), "Как назовём эфир?");
                              }));
        dispatcher.on_message(filters::command("status"), say("📡 Всё работает"));
        // Keeps one handler running for as long as a test needs, which dispatcher.running() then
        // reports.
        dispatcher.on_message(filters::command("slow"), [this](Context& ctx) -> awaitable<void> {
            co_await release_slow.wait();
            co_await ctx.bot.send_message(ctx.chat_id(), "Эфир создан.");
        });
        dispatcher.on_message(filters::command("boom"), [](Context&) -> awaitable<void> {
            // Never reaches co_return; the keyword is there only so the lambda is a coroutine.
            throw std::runtime_error("сломалось");
            co_return;
        });
        // Matches any message from a user whose state is NewStream:title that no earlier handler
        // took.
        dispatcher.on_message(filters::in_state("NewStream:title"), [this](Context& ctx) -> awaitable<void> {
            titles.push_back(ctx.message->text);
            ctx.conversation.merge({{"title", ctx.message->text}});
            ctx.conversation.set_state("NewStream:preacher");
            co_await ctx.bot.send_message(ctx.chat_id(), "Кто проповедует?", {.parse_mode = ParseMode::none});
        });
        dispatcher.on_callback("status", guarded(owner_only, say("📡 Всё работает")));
        // Matches data that starts with "plan:", such as "plan:part:2", but not the bare "plan".
        dispatcher.on_callback_prefix("plan:", [this](Context& ctx) -> awaitable<void> {
            plan_data.push_back(ctx.callback->data);
            co_return;
        });
    }

    // Collects the text of every sendMessage the fake recorded for `chat`, in the order they
    // arrived.
    std::vector<std::string> texts_to(std::int64_t chat) const {
        std::vector<std::string> out;
        for (const auto& r : telegram.seen("sendMessage")) {
            if (r.fields["chat_id"] == std::to_string(chat)) out.push_back(r.fields["text"]);
        }
        return out;
    }

    // Polls while `script` runs; the script ends the test by returning.
    void polling(std::function<awaitable<void>()> script) {
        link.run(
            [&]() -> awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                bool ended = false;
                // The completion handler sets `ended` whether the poller returns or throws.
                asio::co_spawn(ex, poller.run(), [&](std::exception_ptr) { ended = true; });
                std::exception_ptr failure;
                try {
                    co_await script();
                } catch (...) {
                    // The failure is held, not rethrown here, so the poller is still stopped and
                    // drained before the test fails.
                    failure = std::current_exception();
                }
                poller.stop();
                while (!ended || dispatcher.running() > 0) co_await sleep_for(5ms);
                if (failure) std::rethrow_exception(failure);
            },
            30s);
    }

    awaitable<void> until(std::function<bool()> done) {
        // Checks up to 500 times, 10 ms apart, which gives the 5 s named in the error.
        for (int i = 0; i < 500 && !done(); ++i) co_await sleep_for(10ms);
        if (!done()) throw std::runtime_error("condition not reached in 5 s");
    }
};

TEST(Dispatcher, CommandButtonAndCallbackReachTheirHandlersAndAreAnswered) {
    ChurchBot f;
    f.polling([&]() -> awaitable<void> {
        f.telegram.push_message(CHAT, OWNER, "/start");
        // Each step waits for its reply, so the next message arrives in the state the previous one
        // set.
        co_await f.until([&] { return f.texts_to(CHAT).size() == 1; });
        f.telegram.push_message(CHAT, OWNER, "🎬 Новый эфир");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 2; });
        f.telegram.push_message(CHAT, OWNER, "RUTUBE");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 3; });
        // Of these three presses only "status" sends a text; "plan:part:2" is recorded by the
        // prefix handler and "plan" matches no handler.
        f.telegram.push_callback(CHAT, OWNER, "status");
        f.telegram.push_callback(CHAT, OWNER, "plan:part:2");
        f.telegram.push_callback(CHAT, OWNER, "plan");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 4 && f.plan_data.size() == 1; });
    });
    EXPECT_EQ(f.texts_to(CHAT), (std::vector<std::string>{"Готов к работе.", "Как назовём эфир?", "Кто проповедует?",
                                                           "📡 Всё работает"}));
    EXPECT_EQ(f.titles, std::vector<std::string>{"RUTUBE"});
    EXPECT_EQ(f.plan_data, std::vector<std::string>{"plan:part:2"}) << "a prefix does not match the bare word";
    auto answered = f.telegram.seen("answerCallbackQuery");
    ASSERT_EQ(answered.size(), 1u);
    // Conversations are looked up by chat and user together.
    const auto& conv = f.dispatcher.conversations().at(CHAT, OWNER);
    EXPECT_EQ(conv.state(), "NewStream:preacher");
    EXPECT_EQ(conv.data(), (nlohmann::json{{"step", 1}, {"title", "RUTUBE"}}));
}

TEST(Dispatcher, ButtonsComeBeforeStatesAndStatesBelongToOnePersonInOneChat) {
    ChurchBot f;
    f.polling([&]() -> awaitable<void> {
        f.telegram.push_message(CHAT, OWNER, "🎬 Новый эфир");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 1; });
        f.telegram.push_message(CHAT, OWNER, "/status");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 2; });
        // Someone else in the same group is not in the owner's dialog.
        f.telegram.push_message(CHAT, 502, "Чужой текст");
        f.telegram.push_message(CHAT, STRANGER, "🎬 Новый эфир");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 3; });
        f.telegram.push_message(CHAT, OWNER, "Рождество");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 4; });
    });
    EXPECT_EQ(f.texts_to(CHAT), (std::vector<std::string>{"Как назовём эфир?", "📡 Всё работает",
                                                           "Этот бот принадлежит конкретной церкви.",
                                                           "Кто проповедует?"}));
    EXPECT_EQ(f.titles, std::vector<std::string>{"Рождество"}) << "the dialog waited at its step through /status";
    EXPECT_EQ(f.dispatcher.conversations().at(CHAT, STRANGER).state(), "") << "a refused guard changes nothing";
}

TEST(Dispatcher, CommandsAddressedToAnotherBotAreNotOurs) {
    ChurchBot f;
    f.polling([&]() -> awaitable<void> {
        // getMe is called before any command addressed to a bot is pushed.
        co_await f.link.bot->get_me();
        // Only the second message names this bot, and it still counts with text after the command,
        // so exactly one reply is expected here.
        f.telegram.push_message(-CHAT, OWNER, "/status@other_bot");
        f.telegram.push_message(-CHAT, OWNER, "/status@Church_Test_Bot подробно");
        co_await f.until([&] { return f.texts_to(-CHAT).size() == 1; });
        f.telegram.push_message(-CHAT, OWNER, "/status");
        co_await f.until([&] { return f.texts_to(-CHAT).size() == 2; });
    });
    EXPECT_EQ(f.texts_to(-CHAT).size(), 2u);
}

TEST(Dispatcher, OnePersonsUpdatesRunInTurnWhileOthersGoOn) {
    ChurchBot f;
    f.polling([&]() -> awaitable<void> {
        f.telegram.push_message(CHAT, OWNER, "/slow");
        // Waits until the /slow handler is inside its await, not just queued.
        co_await f.until([&] { return f.dispatcher.running() == 1; });
        // A double press waits for the first to finish; someone else is not held up.
        f.telegram.push_message(CHAT, OWNER, "/status");
        f.telegram.push_message(CHAT, 502, "/status");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 1; });
        // Leaves 100 ms for the owner's second update to run out of turn, if it were going to.
        co_await sleep_for(100ms);
        EXPECT_EQ(f.texts_to(CHAT).size(), 1u) << "the owner's second update ran beside the first";
        // Unblocks /slow; its reply and then the owner's queued /status follow.
        f.release_slow.set();
        co_await f.until([&] { return f.texts_to(CHAT).size() == 3; });
    });
    EXPECT_EQ(f.texts_to(CHAT), (std::vector<std::string>{"📡 Всё работает", "Эфир создан.", "📡 Всё работает"}));
}

TEST(Dispatcher, APressNoHandlerTakesIsStillAnswered) {
    ChurchBot f;
    f.polling([&]() -> awaitable<void> {
        // Data that matches neither "status" nor the "plan:" prefix.
        f.telegram.push_callback(CHAT, OWNER, "gone:old-button");
        co_await f.until([&] { return f.telegram.seen("answerCallbackQuery").size() == 1; });
    });
    EXPECT_TRUE(f.texts_to(CHAT).empty());
}

TEST(Dispatcher, AFailingHandlerIsLoggedAndTheBotGoesOn) {
    ChurchBot f;
    testing::LogCapture log;
    f.polling([&]() -> awaitable<void> {
        // /boom throws; /status, sent right after it by the same user, must still be answered.
        f.telegram.push_message(CHAT, OWNER, "/boom");
        f.telegram.push_message(CHAT, OWNER, "/status");
        co_await f.until([&] { return f.texts_to(CHAT).size() == 1; });
    });
    EXPECT_TRUE(log.contains("обработчик сообщения упал"));
    EXPECT_TRUE(log.contains("сломалось"));
    EXPECT_EQ(f.texts_to(CHAT), std::vector<std::string>{"📡 Всё работает"});
}

}  // namespace
}  // namespace lumar::telegram
