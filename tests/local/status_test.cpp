// The status map the page is built from, read from a bot wired as at start-up: the steps'
// members come from the bot's memory (health snapshot, last words, running logins) and from
// stored records, and stored secrets show only as whether they exist.
#include "agent/core/page_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "tests/bot/bot_world.hpp"

namespace lumar::local::testing {
namespace {

using nlohmann::json;

// The status as the page's thread reads it, while this thread runs the event loop.
json read_status(lumar::testing::BotWorld& world) {
    world.ctx.env = world.env.get();
    auto status = std::async(std::launch::async, [&world] { return core::_settings_status(world.ctx); });
    // The loop may have nothing to do until the page's thread posts its question.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (status.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
        world.link.io.restart();
        world.link.io.run_for(std::chrono::milliseconds(10));
    }
    return status.get();
}

TEST(PageStatus, StepsComeFromTheBotsMemoryAndStoredRecords) {
    lumar::testing::BotWorld world(false);
    world.pair();
    world.set_meta("owner", "pastor");
    world.ctx.agent->vault().put("youtube", {{"token", json::object()}, {"channel_title", "Храм Святой Троицы"}});
    world.ctx.agent->vault().put("vk", {{"mode", "miniapp"}, {"group_id", "-4242"}});
    world.ctx.agent->vault().put("rutube", {{"cookies", json::object()}});
    world.ctx.agent->vault().put("ai", {{"api_key", "image-secret-1234567"}});
    world.ctx.agent->refresh();
    world.set_meta("rt_channel", {{"name", "Троица ТВ"}});
    world.set_meta("last_key_status", {{"youtube", "ok"}, {"rutube", "expiring"}, {"vk", "dead"}});
    world.set_meta("relay_seen", 1700000000);
    {
        std::ofstream file(world.ctx.home / "yt_client_secret.json");
        file << R"({"installed":{"client_id":"1-a.apps.googleusercontent.com","client_secret":"s"}})";
    }
    world.env->page_said["rutube"] = "Окно RUTUBE закрылось, вход не завершён.";
    world.env->rt_login_busy = true;

    json status = read_status(world);
    EXPECT_EQ(status["keys"], true);
    EXPECT_EQ(status["pair"], "аккаунт @pastor");
    EXPECT_EQ(status["church"], "Храм Святой Троицы");
    EXPECT_EQ(status["health"], json({{"youtube", "ok"}, {"rutube", "expiring"}, {"vk", "dead"}}));
    EXPECT_EQ(status["yt_app"], true);
    EXPECT_EQ(status["yt_login"], false);
    EXPECT_EQ(status["yt_said"], "");
    EXPECT_EQ(status["rt_said"], "Окно RUTUBE закрылось, вход не завершён.");
    EXPECT_EQ(status["rt_login"], true);
    EXPECT_EQ(status["rt_channel"], "Троица ТВ");
    EXPECT_EQ(status["vk_way"], "miniapp");
    EXPECT_EQ(status["vk_group"], "vk.com/club4242");
    EXPECT_EQ(status["obs_seen"], true);
    // No relay on this computer: nothing to point OBS at, and nothing on the air.
    EXPECT_EQ(status["obs_server"], "");
    EXPECT_EQ(status["air"], json({{"live", false}, {"push", json::array()}}));
    EXPECT_FALSE(status.contains("stream"));
    EXPECT_EQ(status["lock"], "off");
    EXPECT_EQ(status["image_key"], true);
    EXPECT_EQ(status.dump().find("image-secret"), std::string::npos);
}

TEST(PageStatus, ChurchLabelFallsBackAndOnlyThePairedSharedPageHasSteps) {
    struct Case {
        const char* name;
        bool own_bot;
        bool paired;
        json vk;
        const char* church;
        bool steps;
    };
    const std::vector<Case> cases = {
        {"shared, paired, VK by name", false, true, {{"mode", "miniapp"}, {"group_id", "hram_troitsy"}}, "hram_troitsy", true},
        {"shared, paired, VK by number", false, true, {{"mode", "miniapp"}, {"group_id", "-77"}}, "", true},
        {"shared, not paired", false, false, nullptr, "", false},
        {"own bot, paired", true, true, nullptr, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumar::testing::BotWorld world(c.own_bot);
        if (c.paired) world.pair();
        if (c.vk.is_object()) {
            world.ctx.agent->vault().put("vk", c.vk);
            world.ctx.agent->refresh();
        }
        json status = read_status(world);
        EXPECT_EQ(status["church"], c.church);
        EXPECT_EQ(status.contains("health"), c.steps);
        EXPECT_EQ(status.contains("obs_server"), c.steps);
        EXPECT_EQ(status["can_pair"], !c.paired);
        EXPECT_EQ(status["image_key"], false);
    }
}

}  // namespace
}  // namespace lumar::local::testing
