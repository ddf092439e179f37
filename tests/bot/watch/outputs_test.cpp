// The relay in the chat: the OBS address, the target list with removal, manual outputs
// added by command (the key message goes first) or by the sealed page, and the rules a
// manual output's name and address must follow on both ways.
#include "agent/bot/watch/outputs.hpp"

#include <gtest/gtest.h>

#include "agent/bot/core/texts.hpp"
#include "agent/bot/watch/watch_texts.hpp"
#include "tests/bot/watch_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::WatchWorld;

// The table pins the rules for a manual output's name and address; the chat command and the sealed
// page both go through these two checks.
TEST(OutputRules, NamesAndAddresses) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Names take up to 24 characters (24 'a' pass, 25 fail), letters including Cyrillic and Ё,
    // digits, and inner space, dot, dash and underscore; platform names are refused in every
    // letter case listed, as are a leading underscore, punctuation such as "!" and the empty name.
    const Case names[] = {
        {"Сайт", true},          {"Второй канал", true}, {"site-2.backup_x", true}, {"Ёлка", true},
        {std::string(24, 'a'), true}, {std::string(25, 'a'), false}, {"vk", false},      {"YouTube", false},
        {"RUTUBE", false},       {"_site", false},       {"", false},               {"сайт!", false},
    };
    for (const auto& c : names) EXPECT_EQ(output_name_ok(c.text), c.ok) << c.text;
    // Addresses need the rtmp or rtmps scheme and a host with no underscore; blanks are refused;
    // the port is judged by its digit count, so 99999 passes while the six-digit 123456 fails.
    const Case urls[] = {
        {"rtmp://a.rtmp.youtube.com/live2", true}, {"rtmps://host:443/app/x?y=1", true}, {"rtmp://h", true},
        {"rtmp://h:99999/app", true},              {"rtmp://h:123456/app", false},       {"http://h/app", false},
        {"srt://h:1/app", false},                  {"rtmp:///app", false},               {"rtmp://h/a b", false},
        {"rtmp://h_1/app", false},
    };
    for (const auto& c : urls) EXPECT_EQ(output_url_ok(c.text), c.ok) << c.text;
}

TEST(RelayCommands, ObsTargetsAndRemoval) {
    WatchWorld w;
    w.send(WatchWorld::OWNER, "/obs");
    EXPECT_NE(w.sent().back().text.find("\nСервер: rtmp://127.0.0.1:1935/\nКлюч потока: live\n"), std::string::npos)
        << w.sent().back().text;

    w.send(WatchWorld::OWNER, "/targets");
    EXPECT_EQ(w.sent().back().text, NO_TARGETS);

    // "Ж" is two bytes in UTF-8, so this name is 62 bytes and "rmout:" plus it is 68, too long for
    // callback data.
    std::string long_name(60, 'x');
    w.relay->set_targets({{.name = "vk", .url = "rtmp://h/app", .key = "k"},
                          {.name = "Сайт", .url = "rtmp://h/app", .key = "k", .kind = "manual"},
                          {.name = "Запас", .url = "rtmp://h/app", .key = "k", .enabled = false, .kind = "manual"},
                          {.name = "Ж" + long_name, .url = "rtmp://h/app", .key = "k", .kind = "manual"}});
    // A helper may list targets; the list marks platforms and manual outputs apart and shows a
    // disabled output with the pause sign.
    w.send(WatchWorld::HELPER, "/targets");
    auto list = w.sent().back();
    EXPECT_EQ(list.text, "Цели раздачи:\n✅ vk (площадка)\n✅ Сайт (своя)\n⏸ Запас (своя)\n✅ Ж" + long_name + " (своя)");
    // A button only where its data fits Telegram's 64 bytes.
    EXPECT_EQ(list.markup["inline_keyboard"].size(), 2u);
    EXPECT_EQ(list.markup["inline_keyboard"][0][0]["callback_data"], "rmout:Сайт");

    w.press(WatchWorld::OWNER, "rmout:Сайт");
    EXPECT_EQ(w.sent().back().text, "🗑 Выход «Сайт» убран.");
    // Removing the same name a second time finds nothing and answers OUT_GONE.
    w.press(WatchWorld::OWNER, "rmout:Сайт");
    EXPECT_EQ(w.sent().back().text, OUT_GONE);
    w.press(WatchWorld::OWNER, "rmout:vk");
    EXPECT_EQ(w.sent().back().text, OUT_GONE) << "a platform is no manual output";
    // A stranger's press removes nothing: three targets remain after the one removal above.
    w.press(WatchWorld::STRANGER, "rmout:Запас");
    EXPECT_EQ(w.relay->list_targets().size(), 3u);

    w.send(WatchWorld::OWNER, "/live");
    EXPECT_EQ(w.sent().back().text, LIVE_OWN_BOT);
}

TEST(RelayCommands, WithoutARelayEveryCommandSaysSo) {
    for (bool cloud : {false, true}) {
        WatchWorld w(true, false, cloud);
        // With no relay in the world, each relay command, even a well-formed /addtarget, gets the
        // same refusal, worded for the cloud when the world is a cloud one.
        for (const char* command : {"/obs", "/targets", "/addtarget a rtmp://h/app k"}) {
            w.send(WatchWorld::OWNER, command);
            EXPECT_EQ(w.sent().back().text, cloud ? RELAY_OFF_CLOUD : RELAY_OFF) << command;
        }
    }
}

// Returns the first index at or after from whose method matches, or seen.size() when none does, so
// a missing call sorts after every real one.
std::size_t index_of(const std::vector<testing::SeenRequest>& seen, const std::string& method, std::size_t from = 0) {
    for (std::size_t i = from; i < seen.size(); ++i) {
        if (seen[i].method == method) return i;
    }
    return seen.size();
}

TEST(AddTarget, TheKeyMessageGoesBeforeTheAnswerAndTheNameIsChecked) {
    WatchWorld w;
    struct Case {
        std::string command;
        std::string answer;
    };
    // Only the first case adds a target; a bad name answers OUT_BAD_NAME, while a non-RTMP address
    // or a missing key answers with the usage text.
    const Case cases[] = {
        {"/addtarget Сайт rtmp://127.0.0.1:1/app live key", "✅ Цель «Сайт» добавлена. Поток идёт и туда."},
        {"/addtarget vk rtmp://127.0.0.1:1/app k", OUT_BAD_NAME},
        {"/addtarget _x rtmp://127.0.0.1:1/app k", OUT_BAD_NAME},
        {"/addtarget Сайт2 http://127.0.0.1:1/app k", ADD_USAGE},
        {"/addtarget Сайт2 rtmp://127.0.0.1:1/app", ADD_USAGE},
    };
    for (const auto& c : cases) {
        // Only the requests made for this command are searched, starting from the count taken
        // before it.
        std::size_t mark = w.telegram.seen().size();
        w.send(WatchWorld::OWNER, c.command);
        auto seen = w.telegram.seen();
        std::size_t deleted = index_of(seen, "deleteMessage", mark);
        std::size_t answered = index_of(seen, "sendMessage", mark);
        // For every case, refusals included, the command message is deleted before any answer is
        // sent.
        EXPECT_LT(deleted, answered) << c.command;
        EXPECT_EQ(w.sent().back().text, c.answer) << c.command;
    }
    auto targets = w.relay->list_targets();
    // The four refused commands leave the list at the single "Сайт" target.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].key, "live key") << "the rest of the line is the key";
}

// The page's values are trimmed and the name's inner blanks collapsed before the same
// checks as the chat's (the rules table above); refusals go back to the page's button.
TEST(AddTarget, TheSealedPageAddsTheCleanedValues) {
    // Built with own_bot false; the page's applier is looked up by its kind and called directly,
    // with no chat message involved.
    WatchWorld w(false);
    auto apply = w.env->seal_appliers.at("rtmp_out");
    SealValues values{.kind = "rtmp_out",
                      .chat = WatchWorld::OWNER,
                      .fields = {{"Name", " Мой \t выход "}, {"RTMP_URL", " rtmp://h.example/app "}, {"stream_key", "abc"}}};
    w.run([&]() -> awaitable<void> { co_await apply(*w.env, values); });
    // fmt::runtime is needed because OUT_OK is not a compile-time format string; the cleaned name
    // fills its placeholder.
    EXPECT_EQ(w.sent().back().text, fmt::format(fmt::runtime(OUT_OK), "Мой выход"));
    auto targets = w.relay->list_targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].name, "Мой выход");
    EXPECT_EQ(targets[0].url, "rtmp://h.example/app");
    EXPECT_EQ(targets[0].kind, "manual");
}

}  // namespace
}  // namespace lumar::bot
