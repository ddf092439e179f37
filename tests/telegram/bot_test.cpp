/*
 * Tests Bot against a FakeTelegram through a Link whose route sends API calls to the fake's
 * address: parse modes, refusals carried back as BadRequest, limits checked before sending,
 * multipart photo upload, file download, middleware order and an invalid bot key. Each case builds
 * its own fake and link, runs coroutines with link.run, and inspects what the fake recorded.
 */
#include "agent/telegram/bot.hpp"

#include <gtest/gtest.h>

#include "agent/telegram/errors.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/harness.hpp"

namespace lumar::telegram {
namespace {

using namespace std::chrono_literals;
using testing::FakeTelegram;
using testing::Link;

// A bot whose every request goes straight to the fake.
struct BotAtFake {
    FakeTelegram telegram;
    // Members are built in declaration order, so the fake exists before the link uses its token
    // and base address, and bot refers to the link's bot.
    Link link{RouteOptions{.token = telegram.token(), .server = "http://127.0.0.1:1", .override_text = telegram.base()}};
    Bot& bot = *link.bot;
};

TEST(Bot, SendsTextWithTheThreeParseModes) {
    BotAtFake f;
    SendOptions html{.parse_mode = ParseMode::html};
    SendOptions plain{.parse_mode = ParseMode::none};
    f.link.run([&]() -> awaitable<void> {
        co_await f.bot.send_message(42, "<b>Готов</b>");
        co_await f.bot.send_message(42, "<i>явно</i>", html);
        co_await f.bot.send_message(42, "Проповедь «<Бог есть любовь>» & вопросы", plain);
    });
    auto sent = f.telegram.seen("sendMessage");
    ASSERT_EQ(sent.size(), 3u);
    // The default options send HTML, the same as asking for it explicitly.
    EXPECT_EQ(sent[0].fields["parse_mode"], "HTML");
    EXPECT_EQ(sent[1].fields["parse_mode"], "HTML");
    EXPECT_FALSE(sent[2].fields.contains("parse_mode")) << "no parse mode means the field is left out";
    // With no parse mode, the angle brackets and ampersand reach Telegram unchanged.
    EXPECT_EQ(sent[2].fields["text"], "Проповедь «<Бог есть любовь>» & вопросы");
}

TEST(Bot, TelegramRefusalsReachTheCallerWithTheirDescription) {
    BotAtFake f;
    struct Case {
        ApiRequest request;
        std::string description;
    } cases[] = {
        {{.method = "sendMessage", .fields = {{"chat_id", 1}, {"text", "5 < 6"}, {"parse_mode", "HTML"}}},
         "can't parse entities"},
        {{.method = "sendMessage", .fields = {{"chat_id", 1}, {"text", "<b>x"}, {"parse_mode", "HTML"}}},
         "Can't find end tag"},
        {{.method = "sendMessage", .fields = {{"chat_id", 1}, {"text", std::string(4097, 'a')}}}, "message is too long"},
        {{.method = "sendMessage",
          .fields = {{"chat_id", 1},
                     {"text", "x"},
                     {"reply_markup", {{"inline_keyboard", {{{{"text", "a"}, {"callback_data", std::string(65, 'd')}}}}}}}}},
         "BUTTON_DATA_INVALID"},
        {{.method = "getFile", .fields = {{"file_id", "nope"}}}, "invalid file_id"},
    };
    // Each case is a request the fake refuses; its description must survive inside the BadRequest
    // message.
    for (auto& c : cases) {
        std::string got;
        f.link.run([&]() -> awaitable<void> {
            try {
                co_await f.bot.call(c.request);
            } catch (const BadRequest& e) {
                got = e.what();
            }
        });
        EXPECT_NE(got.find(c.description), std::string::npos) << got;
    }
    // Refusals of content must not count as route failures or mark the bot key bad.
    EXPECT_EQ(f.link.route->streak(), 0) << "a refused message is not a broken road";
    EXPECT_FALSE(f.link.route->token_bad());
}

TEST(Bot, OverlongTextAndBadButtonDataAreRefusedBeforeSending) {
    BotAtFake f;
    SendOptions plain{.parse_mode = ParseMode::none};
    SendOptions bad_button{.markup = InlineKeyboard{{{InlineButton::callback("x", std::string(65, 'd'))}}}};
    // 4097, 65 and 1025 are each one over Telegram's limits for message text, callback data and
    // photo captions.
    std::string long_text(4097, 'a');
    std::string long_caption(1025, 'c');
    f.link.run([&]() -> awaitable<void> {
        EXPECT_THROW(co_await f.bot.send_message(1, long_text, plain), BadRequest);
        EXPECT_THROW(co_await f.bot.send_message(1, "x", bad_button), BadRequest);
        EXPECT_THROW(co_await f.bot.send_photo(1, "jpeg", long_caption), BadRequest);
    });
    // Nothing reached the fake: all three are refused locally.
    EXPECT_TRUE(f.telegram.seen().empty());
}

TEST(Bot, SendPhotoGoesAsMultipartNamedCover) {
    BotAtFake f;
    std::string picture(200'000, '\xff');
    // A zero byte inside the picture makes the upload fail if the body is cut at a NUL.
    picture[7] = '\0';
    SendOptions options{.markup = InlineKeyboard{{{InlineButton::link("▶️ YouTube", "https://x.test")}}}};
    std::string caption = "<b>Воскресное служение</b>";
    f.link.run([&]() -> awaitable<void> {
        auto m = co_await f.bot.send_photo(-100500, picture, caption, options);
        EXPECT_FALSE(m.photo.empty());
    });
    auto sent = f.telegram.seen("sendPhoto");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].content_type.starts_with("multipart/form-data"));
    ASSERT_TRUE(sent[0].files.count("photo"));
    EXPECT_EQ(sent[0].files["photo"].filename, "cover.jpg");
    EXPECT_EQ(sent[0].files["photo"].data, picture);
    EXPECT_EQ(sent[0].fields["caption"], "<b>Воскресное служение</b>");
    EXPECT_EQ(sent[0].fields["reply_markup"]["inline_keyboard"][0][0]["url"], "https://x.test");
}

TEST(Bot, DownloadsAMegabyteFileAndFailsWithoutTheAddress) {
    BotAtFake f;
    std::string bytes;
    // A megabyte of varying bytes, so a truncated or shuffled download fails the comparison.
    for (std::size_t i = 0; i < (1u << 20); ++i) bytes += static_cast<char>(i * 7919u % 251u);
    auto id = f.telegram.add_file(bytes);
    testing::LogCapture log;
    File missing{.file_id = "x", .file_path = "photos/missing.jpg"};
    f.link.run([&]() -> awaitable<void> {
        auto file = co_await f.bot.get_file(id);
        EXPECT_EQ(file.file_path, "photos/" + id + ".jpg");
        auto got = co_await f.bot.download(file);
        // EXPECT_TRUE with only the size streamed avoids printing both megabyte strings on a
        // mismatch.
        EXPECT_TRUE(got == bytes) << got.size();
        try {
            co_await f.bot.download(missing);
            ADD_FAILURE();
        } catch (const FileFetchError& e) {
            EXPECT_STREQ(e.what(), "Телеграм не отдал файл: ответ 404");
        }
    });
    // Neither the lookup, the download nor the 404 may write the bot token to the log.
    EXPECT_FALSE(log.contains(f.telegram.token()));
}

TEST(Bot, AFailedDownloadNamesOnlyTheKindOfFailure) {
    const std::string token = "7001:AAH-download-key-must-stay-hidden-0001";
    Link link{RouteOptions{.token = token,
                           .server = "http://127.0.0.1:1",
                           .override_text = "http://127.0.0.1:" + std::to_string(testing::free_port())}};
    testing::LogCapture log;
    File file{.file_id = "f", .file_path = "photos/f.jpg"};
    std::string text;
    link.run([&]() -> awaitable<void> {
        try {
            co_await link.bot->download(file);
        } catch (const FileFetchError& e) {
            text = e.what();
        }
    });
    // The message carries only the kind of failure; the log check below proves the token stayed
    // out.
    EXPECT_EQ(text, "файл из Телеграма не скачался: ConnectionRefusedError");
    EXPECT_FALSE(log.contains(token));
}

TEST(Bot, MiddlewareSeesEveryRequestInOrderAndMayChangeIt) {
    BotAtFake f;
    std::vector<std::string> order;
    // Added first, this middleware is the outer one: it runs before the second and sees the result
    // after it.
    f.bot.add_middleware([&](ApiRequest& r, const Bot::Next& next) -> awaitable<nlohmann::json> {
        order.push_back("outer:" + r.method);
        // Only messages without their own markup get the reply keyboard; the second send keeps its
        // removal markup.
        if (r.method == "sendMessage" && !r.fields.contains("reply_markup"))
            r.fields["reply_markup"] = markup_json(ReplyKeyboard{{{"🎬 Новый эфир"}}});
        auto result = co_await next(r);
        order.push_back("sent");
        co_return result;
    });
    f.bot.add_middleware([&](ApiRequest& r, const Bot::Next& next) -> awaitable<nlohmann::json> {
        order.push_back("inner:" + std::string(r.fields.contains("reply_markup") ? "kb" : "none"));
        co_return co_await next(r);
    });
    SendOptions removal{.markup = RemoveKeyboard{}};
    f.link.run([&]() -> awaitable<void> {
        co_await f.bot.send_message(5, "Отменил.");
        co_await f.bot.send_message(5, "с кнопкой", removal);
    });
    // Both sends show "inner:kb": the first gains the keyboard from the outer layer, the second
    // already carries its removal markup.
    EXPECT_EQ(order, (std::vector<std::string>{"outer:sendMessage", "inner:kb", "sent", "outer:sendMessage",
                                                "inner:kb", "sent"}));
    auto sent = f.telegram.seen("sendMessage");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fields["reply_markup"]["keyboard"][0][0]["text"], "🎬 Новый эфир");
    EXPECT_EQ(sent[1].fields["reply_markup"]["remove_keyboard"], true);
}

TEST(Bot, WrongBotKeyIsUnauthorizedAndMarksTheKeyBad) {
    FakeTelegram telegram;
    Link link{RouteOptions{.token = "7001:wrong-key-wrong-key-wrong-key-000", .server = "http://127.0.0.1:1",
                           .override_text = telegram.base()}};
    link.run([&]() -> awaitable<void> {
        // A token the fake does not know makes the call throw Unauthorized.
        EXPECT_THROW(co_await link.bot->send_message(1, "x"), Unauthorized);
    });
    EXPECT_TRUE(link.route->token_bad());
    // A bad key leaves the route alive; only the token is flagged, and describe() tells the user
    // to enter a new key.
    EXPECT_EQ(link.route->alive(), true) << "the road works; the key does not";
    EXPECT_EQ(link.route->describe().line, "ключ бота недействителен — бот не слышит. Введите новый ключ из @BotFather ниже");
}

}  // namespace
}  // namespace lumar::telegram
