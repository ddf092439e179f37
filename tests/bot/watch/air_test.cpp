// The live page's snapshot reaches the service in the form its call fixes (the fake
// service refuses any other, as the real one does), and a refusal is logged when it
// starts, not on every pass.
#include "agent/bot/watch/watch_air.hpp"

#include <gtest/gtest.h>

#include "tests/bot/watch_world.hpp"
#include "tests/support/fake_server.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::FakeServer;
using testing::WatchWorld;

struct AirWorld : WatchWorld {
    AirWorld() : WatchWorld(false) {
        ctx.set_server(std::make_shared<server::ServerClient>(server.base(), server.agent_key(),
                                                              server::SERVER_TIMEOUT, server.client()));
    }
    bool pass() {
        bool live = false;
        run([&]() -> awaitable<void> { live = co_await air_pass(*watch); });
        return live;
    }
    FakeServer server;
};

TEST(LiveSnapshot, GoesInTheServersFormAndARefusalIsLoggedOnce) {
    AirWorld w;
    testing::LogCapture log;
    w.relay->set_targets({{.name = "youtube", .url = "rtmp://a/app", .key = "YT-KEY"},
                          {.name = "vk", .url = "rtmp://b/app", .key = "VK-KEY"},
                          {.name = "Сайт", .url = "rtmp://c/app", .key = "OWN-KEY", .kind = "manual"}});
    w.relay->set_held({"vk"});
    w.relay->set_live(true);
    w.set_meta("last_stream", {{"made", 1.8e9}, {"when", 1.8e9}, {"title", "Служение"},
                               {"links", {{"youtube", "https://youtu.be/x"}, {"vk", ""}}}});
    EXPECT_TRUE(w.pass());
    auto seen = w.server.last("POST /api/agent/air");
    EXPECT_EQ(seen.json["air"]["push"],
              (json{{"youtube", {{"on", true}, {"held", false}, {"mbps", nullptr}}},
                    {"vk", {{"on", false}, {"held", true}, {"mbps", nullptr}}},
                    {"Сайт", {{"on", true}, {"held", false}, {"mbps", nullptr}}}}));
    EXPECT_EQ(seen.json["stream"]["links"], (json{{"youtube", "https://youtu.be/x"}}));
    EXPECT_EQ(seen.body.find("KEY"), std::string::npos) << "the snapshot holds no key";
    auto refusals = [&log] {
        std::size_t n = 0;
        for (const auto& line : log.lines()) n += line.find("сервер не принял снимок эфира") != std::string::npos;
        return n;
    };
    EXPECT_EQ(refusals(), 0u) << "the server took it";

    // The server refuses pass after pass: one line; taken again, a new refusal is new.
    for (int i = 0; i < 3; ++i) w.server.answer("POST /api/agent/air", testing::Answer::json(503, {{"error", "later"}}));
    for (int i = 0; i < 3; ++i) w.pass();
    EXPECT_EQ(refusals(), 1u);
    w.pass();
    w.server.answer("POST /api/agent/air", testing::Answer::json(503, {{"error", "later"}}));
    w.pass();
    EXPECT_EQ(refusals(), 2u);
}

}  // namespace
}  // namespace lumar::bot
