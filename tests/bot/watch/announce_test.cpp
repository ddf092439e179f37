// Announcements go out once per part of a service, only once a platform has held the
// stream for 20 s, with a link button per platform, or with the links in the text where
// a group refuses buttons.
#include "agent/bot/watch/announce.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/bot/watch/watch_texts.hpp"
#include "agent/plan/parts.hpp"
#include "tests/bot/watch_world.hpp"

namespace lumar::bot {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::WatchWorld;

constexpr std::int64_t GROUP = -100500;
constexpr std::int64_t CHANNEL = -100600;

struct AnnounceWorld : WatchWorld {
    AnnounceWorld() : WatchWorld(false) {
        set_meta("announce_chats", {{{"id", GROUP}, {"title", "Группа"}, {"kind", "group"}, {"can_post", true}},
                                    {{"id", CHANNEL}, {"title", "Канал"}, {"kind", "channel"}, {"can_post", true}},
                                    {{"id", -100700}, {"title", "Чужой"}, {"kind", "channel"}, {"can_post", false}}});
        // 3 ноября 2026, 11:02 UTC.
        clock.set_wall(WallTime(std::chrono::seconds(1793703720)));
        part(1793703600, "Воскресное служение");
        relay->set_live(true);
    }
    void part(double made, const std::string& title, bool stored = false) {
        json record = {{"made", made},
                       {"when", made},
                       {"title", title},
                       {"links", {{"youtube", "https://youtu.be/x"}, {"vk", "https://vk.com/video-1_2"}, {"rutube", ""}}}};
        if (stored) {
            store("last_stream", record);
        } else {
            set_meta("last_stream", record);
        }
    }
    void held_for(double seconds) {
        relay->set_health({{"youtube", {.starts = 1, .starts_3min = 1, .uptime = seconds, .alive = true}},
                           {"Сайт", {.starts = 1, .starts_3min = 1, .uptime = 100.0, .alive = true}}});
    }
    bool tick() {
        bool sent = false;
        run([&]() -> awaitable<void> { sent = co_await announce_tick(*watch); });
        return sent;
    }
    std::vector<testing::Sent> to(std::int64_t chat) const {
        std::vector<testing::Sent> out;
        for (auto& s : sent()) {
            if (s.chat == chat) out.push_back(s);
        }
        return out;
    }
};

TEST(Announce, OncePerPartAfterTwentySecondsWithAButtonPerPlatform) {
    AnnounceWorld w;
    w.held_for(5);
    EXPECT_FALSE(w.tick()) << "a short test stream announces nothing";
    w.relay->set_health({{"Сайт", {.starts = 1, .starts_3min = 1, .uptime = 100.0, .alive = true}}});
    EXPECT_FALSE(w.tick()) << "a manual output is no platform";

    w.held_for(20);
    EXPECT_TRUE(w.tick());
    auto group = w.to(GROUP);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].text, "🔴 Трансляция началась\n«Воскресное служение»\n3 ноября, 11:02");
    EXPECT_EQ(group[0].markup, (json{{"inline_keyboard",
                                      {{{{"text", "▶️ YouTube"}, {"url", "https://youtu.be/x"}},
                                        {{"text", "🔵 VK"}, {"url", "https://vk.com/video-1_2"}}}}}}));
    EXPECT_EQ(w.to(CHANNEL).size(), 1u);
    EXPECT_TRUE(w.to(-100700).empty()) << "no right to post";

    // The stream drops and comes back within the part: nothing more.
    w.relay->set_live(false);
    EXPECT_FALSE(w.tick());
    w.relay->set_live(true);
    w.advance(5min);
    EXPECT_FALSE(w.tick());
    EXPECT_EQ(w.to(GROUP).size(), 1u);

    // The second part of the service gets its own announcement.
    w.part(1793703600 + 60, "Вторая часть", true);
    EXPECT_TRUE(w.tick());
    EXPECT_EQ(w.to(GROUP).size(), 2u);
    EXPECT_NE(w.to(GROUP).back().text.find("«Вторая часть»"), std::string::npos);
}

TEST(Announce, AGroupThatRefusesButtonsGetsTheLinksInTheText) {
    AnnounceWorld w;
    w.telegram.refuse_buttons(GROUP);
    w.held_for(30);
    EXPECT_TRUE(w.tick());
    // Telegram saw the refused message with buttons, then the one with links.
    auto group = w.to(GROUP);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(w.telegram.refused().size(), 1u);
    EXPECT_EQ(group[1].text, "🔴 Трансляция началась\n«Воскресное служение»\n3 ноября, 11:02\n\n▶️ YouTube: "
                             "https://youtu.be/x · 🔵 VK: https://vk.com/video-1_2");
    EXPECT_TRUE(group[1].markup.is_null());
    EXPECT_FALSE(w.to(CHANNEL).at(0).markup.is_null());
    EXPECT_FALSE(w.tick());
}

TEST(Announce, OnlyWithinTheWindowOfThePartsStartAndOnlyToChatsLeftOn) {
    AnnounceWorld w;
    w.held_for(30);
    // A part starting two hours later: too early.
    w.store("last_stream", {{"made", 1793703600}, {"when", 1793703720 + 7200}, {"links", {{"youtube", "https://youtu.be/x"}}}});
    EXPECT_FALSE(w.tick());
    w.advance(65min);
    w.store("announce_off", {std::to_string(CHANNEL)});
    EXPECT_TRUE(w.tick());
    EXPECT_EQ(w.to(GROUP).size(), 1u);
    EXPECT_TRUE(w.to(CHANNEL).empty());
}

// Three parts made in one evening, each with its cover: the second part, announced
// later, shows its own cover, even after the file it was made from was overwritten.
TEST(Announce, EachPartIsAnnouncedWithItsOwnCover) {
    AnnounceWorld w;
    namespace fs = std::filesystem;
    fs::create_directories(w.dir / "covers");
    json parts = json::array();
    for (int n = 1; n <= 3; ++n) {
        fs::path cover = w.dir / "covers" / fmt::format("{}.jpg", n);
        std::ofstream(cover, std::ios::binary) << "cover of part " << n;
        parts.push_back({{"id", fmt::format("0000000{}", n)}, {"group", "g"}, {"n", n},
                         {"title", fmt::format("Часть {}", n)}, {"when", 1793703600 + 60 * n},
                         {"made", 1793703600}, {"state", n == 1 ? "current" : "held"}, {"cover", cover.string()},
                         {"plats", {{"youtube", {{"ok", true}, {"on", true}, {"watch", "https://youtu.be/x"}}}}}});
    }
    w.store(plan::META, {{"parts", parts}, {"current", "00000001"}, {"prev", ""}, {"pin", ""}});
    // A tick while no stream is present keeps every part's cover.
    w.relay->set_live(false);
    EXPECT_FALSE(w.tick());
    // The next part's work overwrites the file part 2 was made from.
    std::ofstream(w.dir / "covers" / "2.jpg", std::ios::binary | std::ios::trunc) << "cover of part 3";

    auto plan = w.meta(plan::META);
    plan["current"] = "00000002";
    w.store(plan::META, plan);
    w.relay->set_live(true);
    w.held_for(30);
    EXPECT_TRUE(w.tick());
    auto photos = w.telegram.seen("sendPhoto");
    ASSERT_FALSE(photos.empty());
    for (const auto& photo : photos) {
        EXPECT_EQ(photo.files.at("photo").data, "cover of part 2");
        EXPECT_NE(photo.fields.dump().find("Часть 2"), std::string::npos);
    }
}

// Telegram carried the announcement out but answered after the limit: the chat counts
// as told and gets no second copy.
TEST(Announce, ATimedOutSendCountsAsSent) {
    AnnounceWorld w;
    w.watch->ann_limit = 150ms;
    w.held_for(30);
    w.telegram.stall_sends(1, 700ms);  // the group's
    EXPECT_TRUE(w.tick());
    EXPECT_EQ(w.to(GROUP).size(), 1u);
    EXPECT_EQ(w.to(CHANNEL).size(), 1u);
    EXPECT_FALSE(w.tick()) << "the part is closed";
    EXPECT_EQ(w.to(GROUP).size(), 1u) << "the group got it the first time";
}

TEST(Announce, TheMenuSwitchesAChatOffAndOn) {
    AnnounceWorld w;
    w.press(WatchWorld::OWNER, "ann:t:" + std::to_string(GROUP));
    EXPECT_EQ(w.meta("announce_off"), json({std::to_string(GROUP)}));
    auto edits = w.telegram.seen("editMessageText");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_NE(edits[0].fields.dump().find("🔕 Группа"), std::string::npos);
    w.press(WatchWorld::OWNER, "ann:t:" + std::to_string(GROUP));
    EXPECT_EQ(w.meta("announce_off"), json::array());
    w.press(WatchWorld::OWNER, "ann:t:-1");
    EXPECT_EQ(w.telegram.seen("editMessageText").size(), 2u) << "an unknown chat changes nothing";
}

}  // namespace
}  // namespace lumar::bot
