// The health watch tells the owner each change worth telling once, with the fresh
// keyboard; the morning check runs once on Friday and Saturday mornings, local time, and
// lists what needs attention before the service.
#include "agent/bot/watch/morning.hpp"

#include <gtest/gtest.h>

#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/watch/watch_health.hpp"
#include "agent/bot/watch/watch_texts.hpp"
#include "tests/bot/watch_world.hpp"

namespace lumar::bot {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::WatchWorld;

// 2026-12-18 is a Friday.
WallTime utc(int day, int hour, int minute = 0) {
    // tm_mon counts from zero, so 11 is December, and timegm reads the fields as UTC. For example,
    // utc(19, 6, 30) is 06:30 UTC on 2026-12-19.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return WallTime(std::chrono::seconds(timegm(&t)));
}

// The platforms answer what the test stored as the last check.
awaitable<std::map<std::string, std::string>> as_stored(Env&) { co_return std::map<std::string, std::string>{}; }

// The windows are Friday 09:00 to 12:59 and Saturday 08:00 to 11:59, with the end minute excluded.
// A done date equal to today blocks the check, an earlier one does not, and Thursday and Sunday
// are never due. When due, the result is today's date.
TEST(MorningCheck, IsDueOnFridayAndSaturdayMorningsOncePerDay) {
    struct Case {
        int day, hour, minute;
        const char* done;
        bool due;
    };
    const Case cases[] = {
        {18, 8, 59, "", false},  {18, 9, 0, "", true},     {18, 12, 59, "", true},
        {18, 13, 0, "", false},  {19, 7, 59, "", false},   {19, 8, 0, "", true},
        {19, 11, 59, "", true},  {19, 12, 0, "", false},   {19, 9, 0, "2026-12-19", false},
        {19, 9, 0, "2026-12-18", true},  {20, 9, 0, "", false},   {17, 9, 0, "", false},
    };
    // These cases pass UTC hours as local ones, so they rely on the default zone of this clock
    // leaving them unchanged.
    FakeClock clock;
    for (const auto& c : cases) {
        auto local = clock.local(utc(c.day, c.hour, c.minute));
        // An empty done string becomes JSON null, the never-checked case.
        auto due = morning_due(local, c.done[0] ? json(c.done) : json());
        EXPECT_EQ(due.has_value(), c.due) << c.day << " " << c.hour << ":" << c.minute << " done " << c.done;
        if (due) {
            EXPECT_EQ(*due, fmt::format("2026-12-{}", c.day));
        }
    }
}

TEST(MorningCheck, FollowsTheComputersOwnTimeZone) {
    // 06:30 UTC on Saturday: 09:30 in Moscow (due), 01:30 in New York (not yet).
    FakeClock clock;
    clock.set_zone(3h);
    EXPECT_TRUE(morning_due(clock.local(utc(19, 6, 30)), json()).has_value());
    clock.set_zone(-5h);
    EXPECT_FALSE(morning_due(clock.local(utc(19, 6, 30)), json()).has_value());
    // 13:30 UTC on Saturday is 08:30 in New York.
    EXPECT_TRUE(morning_due(clock.local(utc(19, 13, 30)), json()).has_value());
}

TEST(MorningCheck, ListsWhatNeedsAttentionOnceAndRemembersTheDay) {
    WatchWorld w;
    w.bind({"vk"});
    w.set_meta("last_key_status", {{"vk", "dead"}});
    // as_stored leaves the stored "dead" status as it is, so the check reads it unchanged.
    w.watch->check_platforms = as_stored;
    // 2684354560 bytes is 2.5 × 1073741824, shown as 2.5 ГБ in the expected line.
    w.watch->free_space = [](const std::filesystem::path&) { return std::optional<std::uintmax_t>(2684354560); };
    w.clock.set_wall(utc(19, 9));
    std::size_t before = w.sent().size();
    bool ran = false;
    w.run([&]() -> awaitable<void> { ran = co_await morning_check(*w.watch); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(w.meta(MORNING_DONE), "2026-12-19");
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    // The items appear in order: the dead platform, low disk space, then the missing broadcast,
    // since no last_stream was stored.
    EXPECT_EQ(said[0].text, std::string(MORNING_HEAD) + "\n• 🔴 VK отвалился — нажмите «🔴 VK» внизу, чтобы починить." +
                                "\n• 💾 На диске осталось 2.5 ГБ — освободите место (корзина, старые записи OBS), иначе в "
                                "службу может встать и запись, и обновление Windows.\n• " +
                                NO_BROADCAST_ITEM);
    EXPECT_EQ(said[0].keyboard().at(1), (std::vector<std::string>{"⚪ YouTube", "⚪ RUTUBE", "🔴 VK"}));
    // The keyboard sent with the list is recorded as showing VK dead.
    EXPECT_EQ(w.meta(KB_SHOWN)["vk"], "dead");

    // A restart inside the window on a day already checked: nothing.
    w.advance(1h);
    // 10:00 on Saturday is still inside the window, but MORNING_DONE already holds today, so the
    // check does not run.
    w.run([&]() -> awaitable<void> { ran = co_await morning_check(*w.watch); });
    EXPECT_FALSE(ran);
    EXPECT_EQ(w.sent().size(), before + 1);
}

TEST(MorningCheck, OnTheServiceServerAStoppedRelayIsTheServicesToRestart) {
    WatchWorld w(true, true, true);
    w.watch->check_platforms = as_stored;
    // Forcing a stuck relay must produce the cloud wording, never the line asking to restart the
    // program.
    w.watch->relay_stuck_now = true;
    w.clock.set_wall(utc(18, 9));
    std::size_t before = w.sent().size();
    w.run([&]() -> awaitable<void> { co_await morning_check(*w.watch); });
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].text.find(std::string("• ") + RELAY_STUCK_ITEM_CLOUD), std::string::npos) << said[0].text;
    EXPECT_EQ(said[0].text.find("перезапустите программу"), std::string::npos) << said[0].text;
}

TEST(MorningCheck, ADeadReceiverIsOnTheList) {
    WatchWorld w;
    w.watch->check_platforms = as_stored;
    w.watch->free_space = [](const std::filesystem::path&) { return std::optional<std::uintmax_t>(50ull << 30); };
    // The restart is set to fail, so the receiver is still down when the check looks.
    w.relay->kill_receiver(true);
    w.clock.set_wall(utc(18, 9));
    std::size_t before = w.sent().size();
    w.run([&]() -> awaitable<void> { co_await morning_check(*w.watch); });
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].text.find(std::string("• ") + RECEIVER_DOWN_ITEM), std::string::npos) << said[0].text;
}

// VK is bound with a target, a broadcast is set two hours ahead, and the disk has 50 GiB. Nothing
// is sent, yet the day is still recorded.
TEST(MorningCheck, SilentWhenAllIsWell) {
    WatchWorld w;
    w.bind({"vk"});
    w.relay->set_targets({{.name = "vk", .url = "rtmp://h/app", .key = "k"}});
    w.clock.set_wall(utc(19, 8, 30));
    // The stored times are plain seconds, relative to the same instant the clock was set to.
    double now = static_cast<double>(std::chrono::system_clock::to_time_t(utc(19, 8, 30)));
    w.set_meta("last_stream", {{"made", now - 86400}, {"when", now + 7200}, {"targets", {"vk"}}});
    w.watch->free_space = [](const std::filesystem::path&) { return std::optional<std::uintmax_t>(50ull << 30); };
    std::size_t before = w.sent().size();
    w.run([&]() -> awaitable<void> { co_await morning_check(*w.watch); });
    EXPECT_EQ(w.sent().size(), before);
    EXPECT_EQ(w.meta(MORNING_DONE), "2026-12-19");
}

// Both the shown keyboard and the last status start as ok. Each change of VK's status then yields
// exactly one message across two passes, along with the keyboard in its new state.
TEST(HealthWatch, OneMessagePerChangeWithTheFreshKeyboard) {
    WatchWorld w;
    w.bind({"vk"});
    w.set_meta(KB_SHOWN, {{"youtube", "off"}, {"rutube", "off"}, {"vk", "ok"}});
    w.watch->check_platforms = as_stored;
    w.set_meta("last_key_status", {{"vk", "ok"}});
    auto vk_key = [&w](const char* state) { w.store("last_key_status", {{"vk", state}}); };
    // Each pass runs watch_once to completion on the test's loop.
    auto pass = [&w] { w.run([&]() -> awaitable<void> { co_await watch_once(*w.watch); }); };
    std::size_t before = w.sent().size();
    pass();
    EXPECT_EQ(w.sent().size(), before) << "nothing changed";

    vk_key("dead");
    pass();
    pass();
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "🔴 VK отвалился — нажмите «🔴 VK» внизу, чтобы починить.");
    EXPECT_EQ(said[0].keyboard().at(1), (std::vector<std::string>{"⚪ YouTube", "⚪ RUTUBE", "🔴 VK"}));

    vk_key("ok");
    pass();
    pass();
    said = w.sent_since(before);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].text, "🟢 VK снова в порядке.");
    // last_pass is set once passes have run.
    EXPECT_TRUE(w.watch->last_pass.has_value());
}

// RUTUBE calls the owner between passes (its login is running out): the words come
// with the login buttons they name, as they do after a pass.
TEST(HealthWatch, RutubesCallOutsideAPassCarriesTheLoginButtons) {
    WatchWorld w;
    // wire_health hooks the rutube notifier; settle then lets the message go out before anything
    // is counted.
    wire_health(*w.watch);
    std::size_t before = w.sent().size();
    w.ctx.rutube_notify("🟣 RUTUBE: вход скоро закончится — войдите заново кнопкой ниже.");
    w.settle();
    auto said = w.sent_since(before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].markup.dump().find("rtl:go"), std::string::npos) << said[0].markup.dump();
}

}  // namespace
}  // namespace lumar::bot
