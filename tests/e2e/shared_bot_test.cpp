// The agent program with the shared bot, end to end: it stays silent until a code is
// entered on its settings page, then polls through the service's gateway without a
// restart; when the service forgets it, the binding drops and polling stops while the
// relay goes on pushing a running broadcast to a platform; and the page pairs it again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/e2e/agent_world.hpp"
#include "tests/e2e/bot_texts.hpp"
#include "tests/e2e/rtmp_platform.hpp"

namespace lumar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bot_texts;
using nlohmann::json;

// A helper's name as the service keeps it: what a person typed, markup characters and all.
const std::string HELPER_NAME = "Пётр <Петров> & \"сын\"";


// Every process below `pid`, with its command line.
std::vector<std::pair<int, std::string>> descendants(int pid) {
    std::vector<std::pair<int, std::string>> out;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
        int at = todo.back();
        todo.pop_back();
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(at) / "task", ec)) {
            std::ifstream list(task.path() / "children");
            for (int child; list >> child;) {
                std::string cmd = read_text("/proc/" + std::to_string(child) + "/cmdline");
                std::replace(cmd.begin(), cmd.end(), '\0', ' ');
                out.emplace_back(child, cmd);
                todo.push_back(child);
            }
        }
    }
    return out;
}

// The first process below `pid` whose command line holds `fragment`; -1 when none.
int find_below(int pid, const std::string& fragment) {
    for (const auto& [child, cmd] : descendants(pid))
        if (cmd.find(fragment) != std::string::npos) return child;
    return -1;
}

class SharedBot : public ::testing::Test {
protected:
    void SetUp() override {
        // The church's people as the service keeps them: the owner and one helper.
        world.server().always("GET /api/agent/people", [](const Recorded&) {
            return Answer::json(200, {{"rev", 1},
                                      {"owner", OWNER},
                                      {"helpers", json::array({HELPER})},
                                      {"names", {{std::to_string(HELPER), HELPER_NAME}}},
                                      {"chats", json::array()}});
        });
        ASSERT_TRUE(platform.listening()) << platform.error_log();
        // The church's own output, pushed by the relay whether the bot is paired or not.
        fs::create_directories(world.home() / "relay");
        fs::permissions(world.home() / "relay", fs::perms::owner_all);
        std::ofstream(world.home() / "relay" / "manual_targets.json")
            << json::array({{{"name", "Сайт"}, {"url", platform.url()}, {"key", "church"},
                             {"enabled", true}, {"kind", "manual"}}})
                   .dump();
        fs::permissions(world.home() / "relay" / "manual_targets.json", fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override {
        if (publisher) publisher->stop();
        for (const auto& r : world.telegram().refused())
            ADD_FAILURE() << "Telegram refused " << r.method << ": " << r.description << "\n" << r.fields.dump();
        EXPECT_FALSE(world.telegram().saw_agent_key()) << "the agent key reached Telegram";
        EXPECT_EQ(world.count("агент упал"), 0u) << world.log();
    }

    // A test broadcast from "OBS" into the agent's relay, long enough for the scenario.
    void publish() {
        publisher = std::make_unique<Child>(
            std::vector<std::string>{"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=22050", "-t", "150", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-tune", "zerolatency", "-g", "10", "-c:a", "aac",
                                     "-f", "flv", "rtmp://127.0.0.1:1935/live"},
            world.dir() / "publisher.log");
    }

    // The recording at the platform grows.
    bool platform_receives(std::chrono::milliseconds limit) {
        return grows(platform.recording("church"), 4096, limit);
    }

    AgentWorld world{BotMode::shared};
    RtmpPlatform platform{world.dir() / "platform", free_port()};
    std::unique_ptr<Child> publisher;
};

TEST_F(SharedBot, PairsOnThePageAndDropsWhenTheServiceForgetsItWhileTheRelayPushes) {
    world.start(AgentWorld::relay_env());
    ASSERT_TRUE(world.wait_log(WAITING_FOR_CODE, 1, 20s)) << world.log();
    ASSERT_TRUE(wait_for([&] { return !world.opened().empty(); }, 10s)) << "the settings page was not opened\n"
                                                                         << world.log();
    EXPECT_EQ(world.opened().front().rfind("http://127.0.0.1:8766/", 0), 0u) << world.opened().front();

    publish();
    ASSERT_TRUE(platform_receives(30s)) << "the relay does not push\n" << read_text(world.dir() / "publisher.log")
                                        << world.log();

    // Unpaired: nothing reaches Telegram, the gateway or the server.
    EXPECT_EQ(world.telegram().polls(), 0);
    EXPECT_EQ(world.passage().gateway_calls(), 0);
    EXPECT_TRUE(world.server().requests().empty()) << world.server().requests().front().target;

    // The code from the page pairs it, and polling starts through the gateway.
    auto paired = world.pair_on_page("abcd ef12");
    EXPECT_EQ(paired.status, 200) << paired.body.dump();
    EXPECT_EQ(paired.body.value("note", ""), PAGE_PAIRED_SHARED) << paired.body.dump();
    EXPECT_EQ(world.server().last("POST /api/agent/redeem").json.value("code", ""), "ABCD-EF12");
    ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << "no polling after pairing\n" << world.log();
    EXPECT_GT(world.passage().gateway_calls(), 0);
    EXPECT_EQ(world.count("запущен, домашняя папка"), 1u) << "the agent restarted";

    // The owner and a helper from the service's people list; a helper may not unbind.
    auto ready = world.say(OWNER, "/start");
    EXPECT_EQ(said(ready), READY_HEAD + KB_HELP);
    auto helper_ready = world.say(HELPER, "/start");
    EXPECT_EQ(said(helper_ready), READY_HEAD + KB_HELP_HELPER);
    ASSERT_TRUE(helper_ready);
    EXPECT_EQ(keyboard_rows(*helper_ready),
              (std::vector<std::vector<std::string>>{{"🎬 Новый эфир"}, {"⚪ YouTube", "⚪ RUTUBE", "⚪ VK"}}))
        << "a helper's keyboard has no settings";
    EXPECT_EQ(said(world.press(HELPER, "do_unbind")), HELPER_NO);
    EXPECT_EQ(said(world.say(HELPER, "/helper 7")), HELPER_NO);
    EXPECT_EQ(said(world.say(OWNER, "/helper 7")), HELPER_BY_LINK);
    auto people = world.press(OWNER, "people");
    EXPECT_NE(said(people).find("Сейчас помощники: " + HELPER_NAME + "."), std::string::npos) << said(people);
    EXPECT_TRUE(world.server().requests("POST /api/agent/unbind").empty());

    int receiver = find_below(world.pid(), "lumar-receiver");
    int pusher = find_below(world.pid(), platform.url());
    ASSERT_GT(receiver, 0) << "no receiver below the agent";
    ASSERT_GT(pusher, 0) << "no pusher below the agent";

    // The service forgets this computer: the gateway and the check-in both answer 401.
    auto checkins = world.server().requests("POST /api/agent/checkin").size();
    world.server().forget_key();
    world.telegram().release_polls();
    ASSERT_TRUE(world.wait_log(WAITING_FOR_CODE, 2, 60s)) << "the binding did not drop\n" << world.log();
    EXPECT_GT(world.server().requests("POST /api/agent/checkin").size(), checkins)
        << "the gateway's refusal was not confirmed by a check-in";
    EXPECT_TRUE(wait_for([&] { return world.opened().size() >= 2; }, 5s)) << "the settings page was not opened again";

    // Polling has stopped; the broadcast goes on through the same children.
    int calls = world.passage().gateway_calls();
    int polls = world.telegram().polls();
    EXPECT_TRUE(platform_receives(15s)) << "the relay stopped pushing";
    EXPECT_EQ(world.passage().gateway_calls(), calls) << "still polling after the binding dropped";
    EXPECT_EQ(world.telegram().polls(), polls);
    EXPECT_EQ(::kill(receiver, 0), 0) << "the receiver ended";
    EXPECT_EQ(::kill(pusher, 0), 0) << "the pusher ended";
    EXPECT_EQ(find_below(world.pid(), platform.url()), pusher) << "the pusher was restarted";

    // The page pairs it again, in the same process.
    world.server().set_agent_key("ak-test-key");
    auto again = world.pair_on_page("ABCD-EF12");
    EXPECT_EQ(again.status, 200) << again.body.dump();
    EXPECT_TRUE(wait_for([&] { return world.telegram().polls() > polls; }, 30s)) << "no polling after re-pairing";
    EXPECT_EQ(said(world.say(OWNER, "/start")), READY_HEAD + KB_HELP);
    EXPECT_EQ(world.count("запущен, домашняя папка"), 1u) << "the agent restarted";
    EXPECT_TRUE(world.running());
}

}  // namespace
}  // namespace lumar::testing
