// The built agent walks a church's owner through a new broadcast: the three platform
// fakes under their real names, the relay with the receiver stand-in and ffmpeg, and
// nginx standing in for each platform's ingest. The broadcast is made on every platform
// with its title and template cover, and a stream from "OBS" reaches each ingest under
// the key that platform issued.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/bot/broadcast/when.hpp"
#include "tests/e2e/agent_world.hpp"
#include "tests/e2e/platform_stage.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace lumar::testing;

const std::string TITLE = "Служение <Пасха> & \"хор\"";

std::string tomorrow() {
    auto today = std::chrono::floor<std::chrono::days>(lumar::bot::local_minute(std::chrono::system_clock::now()));
    return lumar::bot::iso_day(today + std::chrono::days(1));
}

// One platform's ingest: nginx with its RTMP module on port 1935 of a loopback address of
// its own, under the application name of the platform's address, recording rec/KEY.flv.
class Ingest {
public:
    Ingest(const std::filesystem::path& dir, const std::string& address, const std::string& app) : dir_(dir) {
        std::filesystem::create_directories(dir_ / "rec");
        std::ofstream(dir_ / "nginx.conf")
            << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\ndaemon off;\nmaster_process off;\npid "
            << (dir_ / "nginx.pid").string() << ";\nerror_log " << (dir_ / "error.log").string() << " warn;\n"
            << "events { worker_connections 64; }\nrtmp { server { listen " << address << ":1935; application "
            << app << " { live on; record all; record_unique off; record_path " << (dir_ / "rec").string()
            << "; } } }\n";
        nginx_ = std::make_unique<Child>(std::vector<std::string>{"nginx", "-p", dir_.string(), "-e",
                                                                  (dir_ / "error.log").string(), "-c",
                                                                  (dir_ / "nginx.conf").string()},
                                         dir_ / "nginx.out");
    }
    std::filesystem::path recording(const std::string& key) const {
        return dir_ / "rec" / (key.substr(0, key.find('?')) + ".flv");
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<Child> nginx_;
};

TEST(WizardEndToEnd, TemplateCoverOnEveryPlatformAndTheStreamReachesEachUnderItsKey) {
    AgentWorld world{BotMode::own};
    PlatformStage platforms(world.home(), world.dir() / "platforms");
    ASSERT_TRUE(platforms.ready());
    world.map_hosts(platforms.hosts(), platforms.ca_file());
    Ingest yt_in(world.dir() / "yt", "127.0.9.1", "live2");
    Ingest rt_in(world.dir() / "rt", "127.0.9.2", "live_push");
    Ingest vk_in(world.dir() / "vk", "127.0.9.3", "input");
    world.start(AgentWorld::relay_env());
    ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << world.log();
    ASSERT_TRUE(world.pair_in_chat("abcd ef12")) << world.log();

    EXPECT_EQ(said(world.say(OWNER, "🎬 Новый эфир")), "Название эфира?");
    EXPECT_EQ(said(world.say(OWNER, TITLE)), "Кто проповедует? (или «-»)");
    EXPECT_NE(said(world.say(OWNER, "Иван")).find("Когда эфир?"), std::string::npos);
    world.press(OWNER, "when:d:" + tomorrow());
    auto menu = world.press(OWNER, "when:at:" + tomorrow() + "T10:00");
    EXPECT_EQ(said(menu).rfind("Обложка:", 0), 0u) << said(menu);
    auto confirm = world.press(OWNER, "cov_tpl");
    ASSERT_NE(said(confirm).find("Подтвердить?"), std::string::npos) << said(confirm) << world.log();
    ASSERT_EQ(world.telegram().seen("sendPhoto").size(), 1u);

    std::size_t mark = world.sent();
    world.press(OWNER, "do_create");
    auto creating = world.reply(OWNER, mark);
    EXPECT_EQ(said(creating), "Создаю эфиры…");
    auto report = world.reply(OWNER, mark + 1, 60s);
    ASSERT_TRUE(report) << world.log();
    std::string text = text_of(*report);
    EXPECT_NE(text.find("Создан на 3 из 3 площадок."), std::string::npos) << text;
    for (const char* label : {"▶️ YouTube:", "🟣 RUTUBE:", "🔵 VK:"}) EXPECT_NE(text.find(label), std::string::npos);
    EXPECT_NE(text.find(TITLE), std::string::npos) << "the title as typed, in plain text";

    // Each platform made the broadcast with the title and took the cover.
    json seen;
    // What the platforms saw is written every 300 ms.
    wait_for(
        [&] {
            seen = platforms.seen();
            return seen.is_object() && seen["keys"].contains("youtube") && seen["covers"] == 3 &&
                   seen["titles"].size() == 3;
        },
        5s);
    // YouTube refuses angle brackets: its title goes without them.
    EXPECT_EQ(seen["titles"], json({{"youtube", "Служение Пасха & \"хор\""}, {"rutube", TITLE}, {"vk", TITLE}}));
    EXPECT_EQ(seen["covers"], 3);

    // "OBS" sends one stream to the computer; each platform's ingest gets it under its own key.
    auto keys = seen["keys"];
    Child obs({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
               "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t",
               "60", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "10", "-c:a", "aac",
               "-f", "flv", "rtmp://127.0.0.1:1935/live"},
              world.dir() / "obs.log");
    EXPECT_TRUE(wait_for([&] { return size_of(yt_in.recording(keys.value("youtube", "-"))) > 4096; }, 40s))
        << "YouTube's ingest got nothing\n" << world.log();
    EXPECT_TRUE(wait_for([&] { return size_of(vk_in.recording(keys.value("vk", "-"))) > 4096; }, 20s))
        << "VK's ingest got nothing";
    bool rutube_got = wait_for(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(world.dir() / "rt" / "rec"))
                if (e.file_size() > 4096) return true;
            return false;
        },
        20s);
    EXPECT_TRUE(rutube_got) << "RUTUBE's ingest got nothing";
    obs.stop();
    for (const auto& r : world.telegram().refused()) ADD_FAILURE() << "Telegram refused " << r.method << ": " << r.description;
}

}  // namespace
