// The built agent keeps watch over its own relay: "OBS" sends before anything is
// connected, and the owner hears once that the stream has nowhere to go; outputs added
// from the chat go to nginx "platforms", the message with the key gone from the chat
// before the answer; an output whose platform refuses publishing is named once while
// the other keeps receiving, and removed from the target list. Real time throughout:
// the agent's own watch periods, with no setting shortened.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/e2e/agent_world.hpp"
#include "tests/e2e/rtmp_platform.hpp"

namespace lumar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The agent's relay on its fixed ports.
constexpr uint16_t RELAY_API = 9997;
const std::string LOCAL_INGEST = "rtmp://127.0.0.1:1935/live";

const std::string NOWHERE_TO_GO =
    "⚠️ Поток из OBS пошёл, а площадки ещё не подключены — раздавать его некуда. Нажмите на нужную площадку внизу — "
    "подключим.";
const std::string SHUT_REFUSES =
    "🔴 Своя цель «Закрыт» не принимает поток: соединение рвётся и поднимается заново.\nПроверьте адрес и ключ этой "
    "цели: /targets.\nОстальные площадки идут как шли.";

// Texts the agent sent to the owner after the first `after` messages.
std::vector<std::string> owner_texts(AgentWorld& world, std::size_t after = 0) {
    std::vector<std::string> out;
    auto sent = world.telegram().seen("sendMessage");
    for (std::size_t i = after; i < sent.size(); ++i) {
        if (chat_of(sent[i]) == OWNER) out.push_back(text_of(sent[i]));
    }
    return out;
}

std::size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// The owner's first message after the first `after` that begins with `head`: other
// loops (a morning check on a Friday) may speak in between.
std::string answer(AgentWorld& world, std::size_t after, const std::string& head) {
    std::string found;
    wait_for(
        [&] {
            for (auto& text : owner_texts(world, after)) {
                if (text.starts_with(head)) {
                    found = text;
                    return true;
                }
            }
            return false;
        },
        15s);
    return found;
}

// Position in everything Telegram saw of the first request of `method` matching `is`.
template <class Pred>
std::size_t position(const std::vector<SeenRequest>& seen, const std::string& method, Pred is) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].method == method && is(seen[i])) return i;
    }
    return seen.size();
}

TEST(WatchAgentE2E, TheOwnerHearsOnceOfAStreamWithNowhereToGoAndOfARefusingPlatform) {
    AgentWorld world{BotMode::own};
    RtmpPlatform platform(world.dir() / "platform", free_port());
    ASSERT_TRUE(platform.listening()) << platform.error_log();
    world.start(AgentWorld::relay_env());
    ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << world.log();
    ASSERT_TRUE(world.pair_in_chat("abcd ef12")) << world.log();
    ASSERT_TRUE(wait_for([] { return port_open(RELAY_API); }, 20s)) << world.log();

    // "OBS" sends while nothing is connected: said once, with the way out.
    std::size_t mark = world.sent();
    Child obs({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
               "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-c:v",
               "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "10", "-c:a", "aac", "-f", "flv", LOCAL_INGEST},
              world.dir() / "obs.log");
    EXPECT_TRUE(wait_for([&] { return count_of(owner_texts(world, mark), NOWHERE_TO_GO) == 1; }, 30s))
        << ::testing::PrintToString(owner_texts(world, mark)) << "\n" << world.log();

    mark = world.sent();
    world.telegram().push_message(OWNER, OWNER, "/obs");
    auto obs_text = answer(world, mark, "📡 Настройте OBS");
    EXPECT_NE(obs_text.find("\nСервер: rtmp://127.0.0.1:1935/\nКлюч потока: live\n"), std::string::npos) << obs_text;

    // An output from the chat: the message with its key is deleted before the answer,
    // and the stream reaches that platform under the key.
    constexpr std::int64_t KEY_MESSAGE = 9001;
    mark = world.sent();
    world.telegram().push_update(
        {{"message",
          {{"message_id", KEY_MESSAGE},
           {"date", 1'800'000'000},
           {"chat", {{"id", OWNER}, {"type", "private"}}},
           {"from", {{"id", OWNER}, {"is_bot", false}, {"first_name", "Анна"}}},
           {"text", "/addtarget Сайт " + platform.url() + " site-key"}}}});
    EXPECT_EQ(answer(world, mark, "✅ Цель"), "✅ Цель «Сайт» добавлена. Поток идёт и туда.");
    auto seen = world.telegram().seen();
    std::size_t deleted = position(seen, "deleteMessage", [](const SeenRequest& r) {
        auto id = r.fields.value("message_id", json());
        return (id == KEY_MESSAGE || id == std::to_string(KEY_MESSAGE)) && chat_of(r) == OWNER;
    });
    std::size_t answered = position(seen, "sendMessage", [](const SeenRequest& r) {
        return text_of(r).starts_with("✅ Цель «Сайт»");
    });
    ASSERT_LT(deleted, seen.size()) << "the message with the key stayed in the chat";
    EXPECT_LT(deleted, answered) << "answered before the key was gone";
    EXPECT_TRUE(wait_for([&] { return size_of(platform.recording("site-key")) > 8192; }, 30s))
        << "the new output got nothing\n" << world.log();

    // A second output that its platform refuses: named once, and only once, while the
    // first keeps receiving.
    mark = world.sent();
    std::string shut = "rtmp://127.0.0.1:" + std::to_string(platform.port()) + "/closed";
    world.telegram().push_message(OWNER, OWNER, "/addtarget Закрыт " + shut + " shut-key");
    EXPECT_EQ(answer(world, mark, "✅ Цель"), "✅ Цель «Закрыт» добавлена. Поток идёт и туда.");
    // Three refused starts within the relay's back-off, then the next watch pass.
    ASSERT_TRUE(wait_for([&] { return count_of(owner_texts(world, mark), SHUT_REFUSES) == 1; }, 60s))
        << ::testing::PrintToString(owner_texts(world, mark)) << "\n" << world.log();
    auto received = size_of(platform.recording("site-key"));
    // Two more watch passes while the refusal goes on.
    std::this_thread::sleep_for(35s);
    EXPECT_EQ(count_of(owner_texts(world, mark), SHUT_REFUSES), 1u) << "told again";
    EXPECT_GT(size_of(platform.recording("site-key")), received + 8192) << "the other platform stopped receiving";

    mark = world.sent();
    world.telegram().push_message(OWNER, OWNER, "/targets");
    EXPECT_EQ(answer(world, mark, "Цели раздачи:"), "Цели раздачи:\n✅ Сайт (своя)\n✅ Закрыт (своя)");
    world.telegram().push_callback(OWNER, OWNER, "rmout:Закрыт");
    EXPECT_EQ(answer(world, mark, "🗑"), "🗑 Выход «Закрыт» убран.");
    mark = world.sent();
    world.telegram().push_message(OWNER, OWNER, "/targets");
    EXPECT_EQ(answer(world, mark, "Цели раздачи:"), "Цели раздачи:\n✅ Сайт (своя)");

    EXPECT_EQ(count_of(owner_texts(world), NOWHERE_TO_GO), 1u) << "the arrival told more than once";
    obs.stop();
    for (const auto& r : world.telegram().refused()) ADD_FAILURE() << "Telegram refused " << r.method << ": " << r.description;
    EXPECT_EQ(world.count("агент упал"), 0u) << world.log();
}

}  // namespace
}  // namespace lumar::testing
