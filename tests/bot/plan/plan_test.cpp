// The service plan in the bot under a fake clock, with two parts made in advance, the
// in-process platform fakes and the relay over a fake receiver with stand-in pushers:
// the relay moves to the second part at its takeover time, by the button, and before an
// arriving stream; a platform that will not connect is retried and told about once.
#include "agent/bot/plan/plan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/bot/plan/plan_state.hpp"
#include "agent/bot/plan/plan_switch.hpp"
#include "agent/bot/plan/plan_texts.hpp"
#include "agent/plan/parts.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/plan/fake_clients.hpp"
#include "tests/relay/fake_relay_env.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;
using testing::FakeClient;
using testing::FakeClients;

// The fake clock starts at 08:00 UTC of this day.
constexpr double DAY = 1'800'000'000.0 - 8 * 3600;
double at(int h, int m = 0) { return DAY + h * 3600 + m * 60; }

constexpr const char* FIRST = "a1a1a1a1";
constexpr const char* SECOND = "b2b2b2b2";
// Markup characters a title may carry; the chat must get them as they are.
constexpr const char* SECOND_TITLE = "Вечер <молодёжи> & \"гости\"";

json plat(bool on, const std::string& id, const std::string& watch, const std::string& stream = "") {
    return {{"ok", true}, {"id", id}, {"stream", stream}, {"watch", watch}, {"status", ""}, {"error", ""}, {"on", on}};
}

json two_parts() {
    json first = {{"id", FIRST}, {"group", FIRST}, {"n", 1}, {"title", "Утреннее служение"}, {"preacher", ""},
                  {"desc", ""}, {"cover", ""}, {"when", at(11)}, {"made", at(7)}, {"state", "current"},
                  {"vk_hand", false}, {"vk_dress", false}, {"started", 0},
                  {"plats", {{"youtube", plat(true, "yt1", "https://youtube.test/yt1", "s1")},
                             {"rutube", plat(true, "rt1", "https://rutube.test/rt1")},
                             {"vk", plat(true, "vk0", "https://vk.test/vk0")}}}};
    json second = {{"id", SECOND}, {"group", FIRST}, {"n", 2}, {"title", SECOND_TITLE}, {"preacher", ""},
                   {"desc", ""}, {"cover", ""}, {"when", at(13)}, {"made", at(7, 5)}, {"state", "held"},
                   {"vk_hand", false}, {"vk_dress", false}, {"started", 0},
                   {"plats", {{"youtube", plat(false, "yt2", "https://youtube.test/yt2", "s1")},
                              {"rutube", plat(false, "rt2", "https://rutube.test/rt2")},
                              {"vk", plat(false, "", "")}}}};
    return {{"parts", {first, second}}, {"current", FIRST}, {"prev", ""}, {"pin", ""}};
}

class PlanBot : public relay::test::RelayTest {
protected:
    PlanBot() {
        setenv("TZ", "UTC", 1);
        tzset();
        world.pair();
        world.set_meta(plan::META, two_parts());
        world.env->clock = clock.get();
        plan_state(*world.env).clients = [this] { return fakes.map(); };
        relay = make();
        world.ctx.relay = relay;
        // The first part owns the relay: its keys, as the wizard handed them over.
        relay->set_platform_targets({{"youtube", {fakes.youtube->url(), fakes.youtube->key_for("yt1")}},
                                     {"rutube", {fakes.rutube->url(), fakes.rutube->key_for("rt1")}},
                                     {"vk", {fakes.vk->url(), fakes.vk->key_for("vk0")}}});
    }

    void move_to(double wall) { advance(wall - wall_now()); }
    void tick() {
        world.link.run([this]() -> awaitable<void> { co_await plan_tick(*world.env, false); });
    }
    std::string key_of(const std::string& name) {
        for (const auto& t : relay->list_targets())
            if (t.name == name) return t.key;
        return "";
    }
    std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const auto& s : world.sent()) out.push_back(s.text);
        return out;
    }
    int said_with(const std::string& part) {
        int n = 0;
        for (const auto& text : said()) n += text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    json stored() { return world.meta(plan::META); }
    // Whether the latest pusher of a platform was started with this key (the stand-in
    // logs its start a moment after the relay spawned it).
    bool pushes(const std::string& name, const std::string& key) {
        return testing::wait_for(
            [&] {
                auto calls = pusher_calls(name);
                return !calls.empty() && calls.back().last() == url_of(name) + "/" + key;
            },
            std::chrono::seconds(5));
    }
    FakeClient& fake(const std::string& name) {
        return name == "youtube" ? *fakes.youtube : name == "rutube" ? *fakes.rutube : *fakes.vk;
    }
    std::string url_of(const std::string& name) { return fake(name).url(); }
    // The key each platform gives the second part: prepared YouTube and RUTUBE broadcasts,
    // and VK's first broadcast made here.
    std::string second_key(const std::string& name) {
        return fake(name).key_for(name == "youtube" ? "yt2" : name == "rutube" ? "rt2" : "vk1");
    }
    void expect_second_owns_relay() {
        for (const char* name : {"youtube", "rutube", "vk"}) EXPECT_EQ(key_of(name), second_key(name)) << name;
        json plan = stored();
        EXPECT_EQ(plan["current"], SECOND);
        EXPECT_EQ(plan["prev"], FIRST);
        EXPECT_EQ(plan["parts"][0]["state"], "past");
        EXPECT_EQ(plan["parts"][1]["state"], "current");
        // The first part's YouTube broadcast is closed where the second took the stream.
        EXPECT_EQ(fakes.youtube->count("release"), 1);
        EXPECT_EQ(fakes.youtube->calls().back(), "release yt1 finish");
    }

    FakeClients fakes{"rtmp://127.0.0.1:1936"};
    BotWorld world;
    std::shared_ptr<relay::RelayManager> relay;
};

TEST_F(PlanBot, TheClockHandsTheRelayToTheSecondPartAtItsTakeover) {
    move_to(at(12, 39));
    tick();
    EXPECT_EQ(key_of("youtube"), fakes.youtube->key_for("yt1"));
    EXPECT_EQ(fakes.youtube->count("bind"), 0);

    move_to(at(12, 40));
    tick();
    EXPECT_EQ(fakes.youtube->calls().front(), "bind yt2");
    EXPECT_EQ(fakes.rutube->calls(), std::vector<std::string>{"take_key rt2"});
    EXPECT_EQ(fakes.vk->count("create"), 1);
    expect_second_owns_relay();
    EXPECT_EQ(stored()["pin"], "");
    auto words = said();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], fmt::format(fmt::runtime(PLAN_SWITCHED), fmt::arg("title", SECOND_TITLE),
                                    fmt::arg("when", "15.01 13:00")) +
                            "\n▶️ YouTube: https://youtube.test/yt2\n🟣 RUTUBE: https://rutube.test/rt2\n🔵 VK: "
                            "https://vk.test/vk1");
    EXPECT_FALSE(world.sent()[0].html);
    // The last-broadcast record follows the part the relay now feeds.
    json last = world.meta("last_stream");
    EXPECT_EQ(last["title"], SECOND_TITLE);
    EXPECT_EQ(last["targets"], json({"rutube", "vk", "youtube"}));

    // A stream now goes out under the second part's keys.
    api->set_live(true);
    relay->tick();
    EXPECT_TRUE(pushes("rutube", fakes.rutube->key_for("rt2")));

    // Nothing more to do on the next minute.
    api->set_live(false);
    relay->tick();
    move_to(at(12, 44));
    tick();
    EXPECT_EQ(fakes.youtube->count("bind"), 1);
    EXPECT_EQ(said().size(), 1u);
}

TEST_F(PlanBot, TheButtonAsksFirstDuringAStreamThenSwitchesAndPins) {
    move_to(at(11, 30));
    api->set_live(true);
    relay->tick();
    EXPECT_TRUE(pushes("youtube", fakes.youtube->key_for("yt1")));

    world.press(BotWorld::OWNER, std::string("plan:next:") + SECOND);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_NE(said()[0].find("Сейчас идёт поток в «Утреннее служение»"), std::string::npos);
    EXPECT_EQ(world.sent()[0].markup["inline_keyboard"][0][0]["callback_data"], std::string("plan:nextok:") + SECOND);
    EXPECT_EQ(fakes.youtube->count("bind"), 0);

    world.press(BotWorld::OWNER, std::string("plan:nextok:") + SECOND);
    expect_second_owns_relay();
    json plan = stored();
    EXPECT_EQ(plan["pin"], SECOND);
    EXPECT_EQ(plan["parts"][1]["started"], at(11, 30));
    EXPECT_EQ(said_with(fmt::format(fmt::runtime(PLAN_SWITCHED_LIVE), fmt::arg("title", SECOND_TITLE))), 1);

    // The new keys are pushed on the next pass; the pin keeps the timer from going back.
    relay->tick();
    EXPECT_TRUE(pushes("vk", fakes.vk->key_for("vk1")));
    api->set_live(false);
    relay->tick();
    move_to(at(12));
    tick();
    EXPECT_EQ(stored()["current"], SECOND);
    EXPECT_EQ(fakes.youtube->count("bind"), 1);
}

TEST_F(PlanBot, AnArrivingStreamWaitsForTheSwitchAndGoesStraightToTheSecondPart) {
    move_to(at(12, 45));
    api->set_live(true);
    // The relay's watch pass runs on a thread of its own; the loop keeps turning meanwhile.
    relay->set_before_live(plan_before_live(*world.env));
    world.link.run([this]() -> awaitable<void> {
        auto pass = std::bind(&relay::RelayManager::tick, relay);
        co_await on_worker(world.ctx.workers, std::move(pass));
    });
    expect_second_owns_relay();
    // No pusher ever started into the first part.
    for (const char* name : {"youtube", "rutube", "vk"}) {
        EXPECT_TRUE(pushes(name, second_key(name))) << name;
        EXPECT_EQ(pusher_calls(name).size(), 1u) << name;
    }
}

TEST_F(PlanBot, TheArrivingStreamDoesNotWaitLongerThanTheHookAllows) {
    move_to(at(12, 45));
    api->set_live(true);
    fakes.vk->delay(std::chrono::milliseconds(3000));
    plan_state(*world.env).hook_wait = std::chrono::milliseconds(300);
    relay->set_before_live(plan_before_live(*world.env));
    std::chrono::steady_clock::duration pass_took{};
    world.link.run([&]() -> awaitable<void> {
        auto began = std::chrono::steady_clock::now();
        auto pass = std::bind(&relay::RelayManager::tick, relay);
        co_await on_worker(world.ctx.workers, std::move(pass));
        pass_took = std::chrono::steady_clock::now() - began;
        // The switch goes on after the pushers started and hands the relay the new keys.
        for (int i = 0; i < 100 && key_of("vk") != second_key("vk"); ++i) co_await sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_LT(pass_took, std::chrono::seconds(2));
    expect_second_owns_relay();
    // The pushers started into the first part and were restarted with the second part's keys.
    ASSERT_TRUE(testing::wait_for([&] { return pusher_calls("youtube").size() >= 2; }, std::chrono::seconds(5)));
    auto calls = pusher_calls("youtube");
    EXPECT_EQ(calls.front().last(), url_of("youtube") + "/" + fakes.youtube->key_for("yt1"));
    EXPECT_EQ(calls.back().last(), url_of("youtube") + "/" + second_key("youtube"));
}

TEST_F(PlanBot, APlatformThatWillNotConnectKeepsTheOldKeyAndIsToldAboutOnce) {
    fakes.rutube->fail("take_key");
    move_to(at(12, 40));
    tick();
    EXPECT_EQ(key_of("youtube"), fakes.youtube->key_for("yt2"));
    EXPECT_EQ(key_of("vk"), fakes.vk->key_for("vk1"));
    // Where the second part did not connect, the stream keeps going into the first.
    EXPECT_EQ(key_of("rutube"), fakes.rutube->key_for("rt1"));
    EXPECT_TRUE(stored()["parts"][0]["plats"]["rutube"]["on"]);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_NE(said()[0].find("⚠️ RUTUBE: не подключил (отказ take_key). Попробую ещё раз через минуту."),
              std::string::npos);

    // Every minute once more, silently, until the last attempt, which is told.
    for (int minute = 1; minute <= plan::TRIES + 2; ++minute) {
        move_to(at(12, 40 + minute));
        tick();
    }
    EXPECT_EQ(fakes.rutube->count("take_key"), plan::TRIES);
    EXPECT_EQ(said().size(), 2u);
    EXPECT_EQ(said_with("🔴 «" + std::string(SECOND_TITLE) + "»: RUTUBE так и не подключилась (отказ take_key)."), 1);
}

TEST_F(PlanBot, APartAddedToTheServiceIsMadeInAdvanceAndReportedWithItsTakeover) {
    json only_first = two_parts();
    only_first["parts"].erase(1);
    world.set_meta(plan::META, only_first);
    auto cover = home / "cover.jpg";
    write_file("cover.jpg", "jpeg");
    json data = {{"title", "Вечер"}, {"preacher", "Пётр"}, {"when", "2027-01-15T14:00"}, {"plan_group", FIRST}};
    PlanHold hold;
    json part;
    std::string report;
    world.link.run([&]() -> awaitable<void> {
        hold = co_await plan_hold(*world.env, data);
        auto result = broadcast::prepare_stream(fakes.map(), "Вечер", plan::to_local(at(14)));
        std::string description, cover_path = cover.string();
        part = co_await plan_record(*world.env, data, result, hold, description, cover_path);
        report = plan_report(*world.env, result, part, hold.in_advance, "сразу");
    });
    EXPECT_TRUE(hold.in_advance);
    EXPECT_EQ(hold.group, FIRST);
    ASSERT_TRUE(part.is_object());
    EXPECT_EQ(part["n"], 2);
    EXPECT_EQ(part["state"], "held");
    EXPECT_TRUE(std::filesystem::exists(world.ctx.home / "plan" / (part["id"].get<std::string>() + ".jpg")));
    EXPECT_NE(report.find("📅 Это часть 2 плана. Ссылки уже работают, а раздача перейдёт на неё к 13:40 (15.01)."),
              std::string::npos);
    EXPECT_NE(report.find("\nСейчас в раздаче «Утреннее служение» (15.01 11:00)."), std::string::npos);
    // Only the service's last part stops by itself.
    EXPECT_EQ(fakes.youtube->calls().back(), "auto_stop yt1 off");
    auto kb = plan_kb(*world.env, part);
    ASSERT_TRUE(kb);
    EXPECT_EQ(kb->rows[0][0].text, "➕ Часть 3");
    EXPECT_EQ(stored()["current"], FIRST);
    EXPECT_EQ(key_of("youtube"), fakes.youtube->key_for("yt1"));
}

TEST_F(PlanBot, ASingleNewBroadcastStartsThePlanAnew) {
    json only_first = two_parts();
    only_first["parts"].erase(1);
    world.set_meta(plan::META, only_first);
    json data = {{"title", "Новое"}, {"preacher", ""}, {"when", "2027-01-15T08:00"}};
    PlanHold hold;
    json part;
    world.link.run([&]() -> awaitable<void> {
        hold = co_await plan_hold(*world.env, data);
        auto result = broadcast::create_stream(fakes.map(), "Новое", plan::to_local(at(8)));
        std::string description, no_cover;
        part = co_await plan_record(*world.env, data, result, hold, description, no_cover);
    });
    EXPECT_FALSE(hold.in_advance);
    json plan = stored();
    ASSERT_EQ(plan["parts"].size(), 1u);
    EXPECT_EQ(plan["current"], part["id"]);
    EXPECT_EQ(plan["prev"], "");
    // The old broadcast is only unbound, not ended.
    EXPECT_EQ(fakes.youtube->calls().back(), "release yt1 unbind");
}

TEST_F(PlanBot, AddingAPartAsksItsTimeOnTheDayOfTheService) {
    world.press(BotWorld::OWNER, std::string("plan:add:") + FIRST);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_EQ(said()[0], "Во сколько начнётся часть 3? Например «15:00», это будет 15.01.\nНазвание «Утреннее "
                         "служение, часть 3», проповедник и обложка те же.");
    struct Case {
        const char* typed;
        const char* answer;
    } cases[] = {
        {"когда-нибудь", PLAN_BAD_WHEN},
        {"25:00", PLAN_BAD_WHEN},
        {"12", "Эта часть должна начаться позже, чем «Вечер <молодёжи> & \"гости\"» (15.01 13:00). Во сколько? Например «13:00»."},
        // A day word is read as the wizard reads a typed time, "в" and all.
        {"Сегодня в 12", "Эта часть должна начаться позже, чем «Вечер <молодёжи> & \"гости\"» (15.01 13:00). Во сколько? Например «13:00»."},
        {"завтра в 9 утра", PLAN_BAD_WHEN},
        {"12 завтра", PLAN_BAD_WHEN},
    };
    for (const auto& c : cases) {
        world.send(BotWorld::OWNER, c.typed);
        EXPECT_EQ(said().back(), c.answer) << c.typed;
    }
    // Tomorrow at noon is after the last part: the part goes to creation.
    world.send(BotWorld::OWNER, "завтра в 12");
    EXPECT_NE(said().back(), PLAN_BAD_WHEN);
    EXPECT_EQ(said_with("Создаю эфиры"), 1) << said().back();
    // A part id that is not one names nothing.
    world.press(BotWorld::OWNER, "plan:add:../../x");
    EXPECT_EQ(said().back(), PLAN_GONE);
}

TEST_F(PlanBot, TheScreenListsThePartsAndOnlyAHeldPartCanBeDeleted) {
    world.send(BotWorld::OWNER, "/plan");
    auto screen = world.sent().back();
    EXPECT_FALSE(screen.html);
    EXPECT_NE(screen.text.find("1. «Утреннее служение» · 15.01 11:00 — ▶ сейчас в раздаче"), std::string::npos);
    EXPECT_NE(screen.text.find("2. «Вечер <молодёжи> & \"гости\"» · 15.01 13:00 — ждёт, раздача перейдёт сюда к 12:40"),
              std::string::npos);
    auto rows = screen.markup["inline_keyboard"];
    EXPECT_EQ(rows[0][0]["callback_data"], std::string("plan:next:") + SECOND);
    EXPECT_EQ(rows[1][0]["callback_data"], std::string("plan:del:") + SECOND);
    EXPECT_EQ(rows[2][0]["callback_data"], std::string("plan:add:") + SECOND);

    world.press(BotWorld::OWNER, std::string("plan:delok:") + FIRST);
    EXPECT_EQ(said().back(), PLAN_NOT_DEL);
    fakes.rutube->fail("stop");
    world.press(BotWorld::OWNER, std::string("plan:delok:") + SECOND);
    EXPECT_EQ(said().back(), "🗑 Часть «" + std::string(SECOND_TITLE) +
                                 "» убрана из плана.\n🟣 RUTUBE: убрать не вышло (отказ stop). Эфир там остался, удалите "
                                 "его на площадке руками.");
    EXPECT_EQ(fakes.youtube->calls(), std::vector<std::string>{"delete yt2"});
    EXPECT_EQ(stored()["parts"].size(), 1u);
    world.press(BotWorld::OWNER, std::string("plan:delok:") + SECOND);
    EXPECT_EQ(said().back(), PLAN_GONE);
}

}  // namespace
}  // namespace lumar::bot
