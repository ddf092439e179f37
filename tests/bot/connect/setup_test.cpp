// Connecting VK and RUTUBE from the chat and repairing them, in-process against the
// platform fakes: values in either order, the VK ways, the live proof, and a failed
// proof that never loses the login that worked before.
#include "agent/bot/connect/setup.hpp"

#include <gtest/gtest.h>

#include "agent/bot/connect/youtube_texts.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/platforms/capabilities.hpp"
#include "tests/bot/connect_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::ConnectWorld;

// The VK stream key pasted in these tests and expected back unchanged in the stored record.
constexpr const char* KEY = "123456_789012_abcDEF";
// Said only when an earlier working login exists; the tests check it is absent otherwise.
constexpr const char* KEPT = "Прежний вход я не трогал: он сохранён как был.";

// starts matches only at position 0, so it tests a prefix; has accepts the part anywhere.
bool starts(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VkSetup, CommunityThenKeyOrKeyThenNameFinishesInTheDressWay) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        const char* group;
        bool name_note;
    };
    // The community comes either as a numeric club link or as a short name after an rtmp line plus
    // key. name_note is true only in the short-name case.
    const Case cases[] = {
        {"community link first", {"https://vk.com/club123", KEY}, "123", false},
        {"key first, a short name second", {std::string("rtmp://ovsu.okcdn.ru/input/\n") + KEY, "https://vk.com/nasha_cerkov"},
         "nasha_cerkov", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWorld w;
        w.send(OWNER, "/setup_vk");
        auto menu = w.sent().back();
        EXPECT_TRUE(starts(menu.visible(), "🔵 Подключаем VK"));
        // Three rows are offered, with the dress way first.
        ASSERT_EQ(menu.markup["inline_keyboard"].size(), 3u) << "own bot: the old-token way is offered";
        EXPECT_EQ(menu.markup["inline_keyboard"][0][0]["callback_data"], "vkw:dress");
        for (const auto& text : c.messages) w.send(OWNER, text);
        auto record = w.record("vk");
        EXPECT_EQ(record["mode"], "dress");
        EXPECT_EQ(record["group_id"], c.group);
        EXPECT_EQ(record["stream_key"], KEY);
        EXPECT_EQ(record["rtmp_url"], "rtmp://ovsu.okcdn.ru/input");
        // Community links stay in the chat; only the message holding the key is removed.
        EXPECT_EQ(w.deleted(), 1) << "only the message with the key is deleted";
        std::string done = w.last();
        EXPECT_TRUE(starts(done, "✅ Подключено. Площадки: VK.\nЭфир в VK пойдёт на постоянный ключ")) << done;
        EXPECT_EQ(has(done, "Сообщество запомнил по названию"), c.name_note);
        EXPECT_TRUE(has(done, "Ключи лежат на этом компьютере"));
        EXPECT_EQ(state_of(w.dialog()), State::none);
        EXPECT_EQ(w.meta("last_key_status")["vk"], "ok");
    }
}

TEST(VkSetup, KeyAndTokenWaysTakeOnlyACommunityNumber) {
    struct Case {
        const char* way;
        std::string values;
        const char* mode;
    };
    // FakeVk::TOKEN is the token the VK fake accepts, so the token way can finish.
    const Case cases[] = {{"key", KEY, "key"}, {"token", testing::FakeVk::TOKEN, "token"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        ConnectWorld w;
        w.send(OWNER, "/setup_vk");
        w.press(OWNER, std::string("vkw:") + c.way);
        w.send(OWNER, c.values);
        EXPECT_TRUE(has(w.last(), "Теперь пришлите ссылку на сообщество или его числовой id.")) << w.last();
        w.send(OWNER, "https://vk.com/nasha_cerkov");
        // A short name is refused here and nothing is stored yet.
        EXPECT_TRUE(starts(w.last(), "Для этого способа нужен номер сообщества")) << w.last();
        EXPECT_TRUE(w.record("vk").is_null());
        w.send(OWNER, "https://vk.com/wall-777_12");
        EXPECT_TRUE(starts(w.last(), "✅ Подключено.")) << w.last();
        EXPECT_EQ(w.record("vk")["mode"], c.mode);
        EXPECT_EQ(w.record("vk")["group_id"], "777");
    }
}

TEST(VkSetup, TheWayChosenLastDecides) {
    ConnectWorld w;
    w.send(OWNER, "/setup_vk");
    w.send(OWNER, "https://vk.com/club55");
    EXPECT_TRUE(starts(w.last(), "Сообщество запомнил."));
    w.press(OWNER, "vkw:miniapp");
    // Once the group is known, choosing miniapp stores just the mode and group_id at once.
    EXPECT_EQ(w.record("vk"), (json{{"mode", "miniapp"}, {"group_id", "55"}})) << "no second question";
    EXPECT_TRUE(has(w.last(), "На каждый эфир пришлю кнопку «Открыть VK»"));

    ConnectWorld v;
    v.send(OWNER, "/setup_vk");
    v.press(OWNER, "vkw:key");
    v.send(OWNER, KEY);
    v.press(OWNER, "vkw:dress");
    // Choosing another way drops a held key, so the community link alone cannot finish and no
    // record is written.
    EXPECT_TRUE(v.dialog().data()["vk_secret"].is_null()) << "switching the way forgets the held key";
    v.send(OWNER, "https://vk.com/club9");
    EXPECT_TRUE(starts(v.last(), "Сообщество запомнил.")) << "the key is asked for again";
    EXPECT_TRUE(v.record("vk").is_null());
}

TEST(VkSetup, ARefusedTokenIsNotKeptAndAWorkingOneStays) {
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a working login before" : "nothing before");
        ConnectWorld w;
        json working = {{"mode", "token"}, {"token", testing::FakeVk::TOKEN}, {"group_id", "5"}};
        if (earlier) w.store("vk", working);
        w.send(OWNER, "/setup_vk");
        w.press(OWNER, "vkw:token");
        // A token the VK fake does not accept.
        w.send(OWNER, "vk1.a.someoneelses");
        w.send(OWNER, "club5");
        std::string said = w.last();
        EXPECT_TRUE(starts(said, "Данные не подошли — площадка не ответила. Попробуйте ещё раз: /setup_vk")) << said;
        EXPECT_EQ(has(said, KEPT), earlier);
        // A refused token leaves the earlier record and its platform client exactly as they were,
        // or still absent.
        EXPECT_EQ(w.record("vk"), earlier ? working : json());
        EXPECT_EQ(w.ctx.agent->platforms().count("vk"), earlier ? 1u : 0u);
    }
}

TEST(RutubeSetup, WordsGetAHintAndValuesAreProvedAndNamed) {
    ConnectWorld w;
    w.send(OWNER, "/setup_rutube");
    // The setup menu's first button starts the login window.
    EXPECT_EQ(w.sent().back().markup["inline_keyboard"][0][0]["callback_data"], "rtl:go");
    w.send(OWNER, "Привет");
    EXPECT_TRUE(starts(w.last(), "Чтобы подключить RUTUBE, нажмите «Войти в RUTUBE»"));
    // Text that is not session values gets a hint and is not deleted.
    EXPECT_EQ(w.deleted(), 0) << "ordinary words stay in the chat";
    auto cookies = w.rutube.login(3600);
    w.send(OWNER, "jwt=" + cookies["jwt"].get<std::string>() + "\nrefreshToken=" +
                      cookies["refreshToken"].get<std::string>() + "\ncsrftoken=" + cookies["csrftoken"].get<std::string>());
    // The pasted cookie message is deleted once it is parsed.
    EXPECT_EQ(w.deleted(), 1);
    EXPECT_EQ(w.last(),
              "✅ RUTUBE подключён: канал «Церковь на холме». Площадки: RUTUBE.\nКлючи лежат на этом компьютере в "
              "шифрованном виде и никуда не уходят.");
    // The setup's own channel lookup renewed the pasted login (under five days left) and
    // spent the pasted pair; the next refresh, as any later setup makes, keeps the renewal.
    w.ctx.agent->refresh();
    EXPECT_NE(w.record("rutube")["cookies"]["jwt"], cookies["jwt"]);
    EXPECT_EQ(w.record("rutube")["cookies"]["refreshToken"], w.rutube.refresh_token());
    EXPECT_EQ(w.meta("rt_channel")["name"], "Церковь на холме");
}

// Builds the three name=value lines in the order the tests paste them.
std::string cookie_text(const json& cookies) {
    return "jwt=" + cookies["jwt"].get<std::string>() + "\nrefreshToken=" + cookies["refreshToken"].get<std::string>() +
           "\ncsrftoken=" + cookies["csrftoken"].get<std::string>();
}

// The acceptance of repair: a refusal and a failure to ask both leave the old login
// stored and working, say which of the two happened, and keep the dialog open.
TEST(Repair, AFailedProofLeavesTheOldLoginStoredAndWorking) {
    ConnectWorld w;
    json good = w.rutube.login(3600);
    w.store("rutube", {{"cookies", good}});
    w.send(OWNER, "/fix rutube");
    EXPECT_TRUE(starts(w.last(), "🔧 RUTUBE перестал пускать бота"));

    // Values that differ from the stored login; the first paste of them must be refused.
    json stranger = {{"jwt", testing::FakeRutube::make_jwt(std::nullopt, "999")}, {"refreshToken", "r-x"},
                     {"csrftoken", "c-x"}};
    w.send(OWNER, cookie_text(stranger));
    EXPECT_EQ(w.last(), std::string("Данные не подошли — площадка не ответила. Пришлите ещё раз.\n") + KEPT);

    // The owner check answers 502, so the second paste fails to be asked rather than being
    // refused.
    w.rutube.script({.method = "GET", .path_prefix = "/api/v2/video/stream/owner", .status = 502, .body = "{}"});
    w.send(OWNER, cookie_text(stranger));
    EXPECT_TRUE(starts(w.last(), "Проверить не вышло: площадка не ответила на вопрос")) << w.last();
    EXPECT_TRUE(has(w.last(), KEPT));

    for (const auto& said : w.sent()) {
        EXPECT_FALSE(has(said.text, stranger["jwt"].get<std::string>())) << "no value is ever said back";
    }
    // Both pastes of the stranger's values were deleted.
    EXPECT_EQ(w.deleted(), 2);
    // After both failures the vault still holds the original cookies, and the old client's session
    // is alive.
    EXPECT_EQ(w.record("rutube")["cookies"], good);
    auto client = w.ctx.agent->platforms().at("rutube");
    EXPECT_TRUE(dynamic_cast<platforms::SessionKeeper*>(client.get())->session_alive());
    EXPECT_EQ(state_of(w.dialog()), State::repairing_waiting) << "the next values are parsed and deleted too";

    json fresh = w.rutube.login(3600);
    // A valid login in the same open dialog replaces the stored one and closes the dialog.
    w.send(OWNER, cookie_text(fresh));
    EXPECT_EQ(w.last(), "✅ Готово, площадка снова подключена.");
    EXPECT_EQ(w.record("rutube")["cookies"]["jwt"], fresh["jwt"]);
    EXPECT_EQ(state_of(w.dialog()), State::none);
}

TEST(Repair, AVkKeyKeepsTheDressWayAndTurnsTheMiniAppIntoAKey) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The dress way keeps its mode, while miniapp becomes key; group_id 42 is kept in both.
    for (const auto& c : {Case{"dress", "dress"}, Case{"miniapp", "key"}}) {
        SCOPED_TRACE(c.before);
        ConnectWorld w;
        w.store("vk", {{"mode", c.before}, {"group_id", "42"}});
        w.send(OWNER, "/fix vk");
        w.send(OWNER, std::string("rtmp://ovsu.okcdn.ru/input\n") + KEY);
        EXPECT_EQ(w.last(), "✅ Готово, площадка снова подключена.");
        EXPECT_EQ(w.record("vk")["mode"], c.after);
        EXPECT_EQ(w.record("vk")["group_id"], "42");
    }
}

TEST(Repair, AskingRightAndTheOnesNotRepairedHere) {
    ConnectWorld w;
    w.send(OWNER, "/fix");
    // A missing or unknown platform gets the same prompt and opens no dialog.
    EXPECT_EQ(w.last(), "Что чиним? /fix rutube | vk | youtube");
    w.send(OWNER, "/fix telegram");
    EXPECT_EQ(w.last(), "Что чиним? /fix rutube | vk | youtube");
    EXPECT_EQ(state_of(w.dialog()), State::none);
    w.send(OWNER, "/fix youtube");
    EXPECT_TRUE(starts(w.last(), "🔧 Доступ к YouTube слетел."));
    // YouTube enters repair, but pasted values are answered that this platform is updated by hand.
    w.send(OWNER, "jwt=a\nrefreshToken=b\ncsrftoken=c");
    EXPECT_EQ(w.last(), "Эту площадку обновляем вручную.");
}

TEST(YouTubeStream, APermanentStreamIsKeptOnlyBesideAGoogleLogin) {
    ConnectWorld w;
    // Without a stored YouTube login the stream id is refused and no record appears.
    w.send(OWNER, "/yt_stream abcDEF-123_x");
    EXPECT_EQ(w.last(), YT_STREAM_NO_LOGIN);
    EXPECT_TRUE(w.record("youtube").is_null()) << "no record without a login, so nothing shows as connected";

    // With a token stored, the stream id is added beside it and the refresh token is kept.
    w.store("youtube", {{"token", {{"token", "at-1"}, {"refresh_token", "rt-1"}}}});
    w.send(OWNER, "/yt_stream abcDEF-123_x");
    EXPECT_EQ(w.last(), YT_STREAM_KEPT);
    EXPECT_EQ(w.record("youtube")["stream_id"], "abcDEF-123_x");
    EXPECT_EQ(w.record("youtube")["token"]["refresh_token"], "rt-1");
}

}  // namespace
}  // namespace lumar::bot
