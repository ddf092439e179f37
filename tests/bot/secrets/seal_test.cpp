// Sealed input in shared mode: keys sent to the chat are deleted and refused, and the
// values typed on the service's page reach the dialog of their kind, against the fake
// service server and its sealed-input desk.
#include "agent/bot/secrets/seal.hpp"

#include <gtest/gtest.h>

#include <future>

#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/secrets/key_filter.hpp"
#include "agent/bot/secrets/seal_poll.hpp"
#include "agent/bot/secrets/seal_texts.hpp"
#include "agent/secrets/envelope.hpp"
#include "tests/bot/sealed_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;
using testing::FakeServer;
using testing::Sealed;

TEST(KeyKind, WhatLooksLikeAKey) {
    telegram::Conversation idle;
    telegram::Conversation rutube_wait;
    set_state(rutube_wait, State::setup_waiting);
    rutube_wait.merge({{"setup_platform", "rutube"}});
    telegram::Conversation vk_wait;
    set_state(vk_wait, State::repairing_waiting);
    vk_wait.merge({{"fix_platform", "vk"}});
    telegram::Conversation vk_miniapp = vk_wait;
    vk_miniapp.merge({{"vk_way", "miniapp"}});
    telegram::Conversation yt_app;
    set_state(yt_app, State::setup_yt_app);
    telegram::Conversation yt_code;
    set_state(yt_code, State::setup_yt_code);
    struct Case {
        const char* text;
        const char* document;
        const telegram::Conversation* conversation;
        const char* kind;  // "" for none
    };
    const Case cases[] = {
        {"rtmp://ovsu.mycdn.me/input/", "", &idle, "vk_key"},
        {"ключ 1234567_7654321_abcDEF", "", &idle, "vk_key"},
        {"vk1.a.AbCdEfGh12345", "", &idle, "vk_key"},
        {"JWT = abc", "", &idle, "rutube_manual"},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0", "", &idle, "rutube_manual"},
        {"{\"installed\":{\"client_secret\":\"x\"}}", "", &idle, "google_app"},
        {"123-abc.apps.googleusercontent.com", "", &idle, "google_app"},
        {"", "client_secret_123.JSON", &idle, "google_app"},
        {"http://localhost:8765/?state=s&code=4/0Ab", "", &idle, "other"},
        {"123456789:AAH-abcdefghijklmnopqrstuvwxyz0123456", "", &idle, "other"},
        {"/addtarget мой rtmp://a/b ключ", "", &idle, "other"},
        {"/start", "", &idle, ""},
        {"/status rtmp://a", "", &idle, ""},
        {"Служба в 10:00, ждём всех", "", &idle, ""},
        {"AbCdEfGhIjKlMnOpQrStUv12", "", &idle, ""},
        {"AbCdEfGhIjKlMnOpQrStUv12", "", &vk_wait, "vk_key"},
        {"AbCdEfGhIjKlMnOpQrStUv12", "", &vk_miniapp, ""},
        {"AbCdEfGhIjKlMnOpQrStUv12", "", &rutube_wait, "rutube_manual"},
        {"обычные слова", "", &rutube_wait, ""},
        {"{\"web\":{}}", "", &yt_app, "google_app"},
        {"4/0AbCdEfGhIjKlMnOpQrStUv", "", &yt_code, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" | ") + c.document);
        auto kind = key_kind(c.text, c.document, *c.conversation, false);
        EXPECT_EQ(kind.value_or(""), c.kind);
    }
    EXPECT_EQ(key_kind("http://localhost:8765/?code=4/0Ab", "", idle, true).value_or(""), "yt_url");
}

// A key typed into the chat: deleted, refused, never stored, never in the log or in
// anything the bot says; the owner gets the page button, a helper the refusal.
TEST(KeyInChat, DeletedAndRefusedAndNeverLogged) {
    struct Case {
        std::int64_t user;
        const char* text;
        bool deleted;
        bool page;  // the owner is offered the sealed page
    };
    const Case cases[] = {
        {BotWorld::OWNER, "rtmp://ovsu.mycdn.me/input/ 12345678_987654321_abcSECRET", true, true},
        {BotWorld::OWNER, "csrftoken=SECRETcsrfVALUE0123", true, true},
        {BotWorld::OWNER, "123456789:AAH-SECRETabcdefghijklmnopqrstuvwxyz", true, false},
        {BotWorld::OWNER, "/addtarget запас rtmp://a.example/live SECRETkey", true, false},
        {BotWorld::HELPER, "12345678_987654321_abcSECRET", true, false},
        {BotWorld::OWNER, "/start", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sealed w;
        testing::LogCapture log;
        w.send(c.user, c.text);
        EXPECT_EQ(w.telegram.seen("deleteMessage").size(), c.deleted ? 1u : 0u);
        std::string said = w.everything_said();
        EXPECT_EQ(said.find("SECRET"), std::string::npos) << said;
        EXPECT_FALSE(log.contains("SECRET"));
        if (!c.deleted) continue;
        ASSERT_FALSE(w.sent().empty());
        const auto answer = w.sent().back();
        EXPECT_NE(answer.text.find(KEY_IN_CHAT_GONE), std::string::npos);
        EXPECT_EQ(answer.text.find(HELPER_NO) != std::string::npos, c.user == BotWorld::HELPER);
        EXPECT_EQ(answer.markup.dump().find(w.server.base() + "/seal/") != std::string::npos, c.page) << answer.markup;
        EXPECT_EQ(w.server.requests("POST /api/agent/seal/open").empty(), !c.page);
        EXPECT_EQ(w.meta("last_key_status").dump().find("SECRET"), std::string::npos);
    }
}

TEST(KeyInChat, OwnBotModeTakesNothingForAKey) {
    BotWorld w(true);
    w.pair();
    w.send(BotWorld::OWNER, "12345678_987654321_abc");
    EXPECT_TRUE(w.telegram.seen("deleteMessage").empty());
}

// The whole way: button → input opened for this computer's key (the server learns it
// from an immediate check-in) → the page seals the values → the poll takes, opens and
// hands them to the VK dialog → acknowledged; the values appear nowhere else.
TEST(SealedInput, ValuesFromThePageReachTheirDialogAndNothingElse) {
    Sealed w;
    testing::LogCapture log;
    w.press(BotWorld::OWNER, "seal:vk_key");
    auto input = w.server.seal().last_input("vk_key");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->hint, "VK");
    ASSERT_FALSE(w.sent().empty());
    const auto how = w.sent().back();
    EXPECT_NE(how.markup.dump().find(input->url), std::string::npos);
    EXPECT_NE(how.text.find(secrets::seal::fingerprint(input->pub)), std::string::npos);
    EXPECT_EQ(w.meta(SEAL_OPEN_META)[input->code]["kind"], "vk_key") << "the code is remembered in the vault";

    w.server.seal().fill(input->code, R"({"rtmp_url":"rtmp://vk.example/live","stream_key":"SECRETstream1"})");
    ASSERT_TRUE(w.wait([&] { return !w.applied.empty() && w.server.seal().waiting() == 0; }));
    ASSERT_EQ(w.applied.size(), 1u);
    EXPECT_EQ(w.applied[0].kind, "vk_key");
    EXPECT_EQ(w.applied[0].chat, BotWorld::OWNER);
    EXPECT_EQ(w.applied[0].fields["stream_key"], "SECRETstream1");
    EXPECT_NE(w.applied[0].conversation, nullptr);
    EXPECT_EQ(w.server.requests("POST /api/agent/seal/done").size(), 1u);
    EXPECT_TRUE(w.meta(SEAL_OPEN_META).is_null() || !w.meta(SEAL_OPEN_META).contains(input->code));
    EXPECT_EQ(w.everything_said().find("SECRET"), std::string::npos);
    EXPECT_FALSE(log.contains("SECRET"));
}

// Envelopes the agent must not take: for a code it never opened (whatever kind the
// server claims), a second delivery of one already handled, and one made for the right
// code but another computer's key.
TEST(SealedInput, RefusesWhatItDidNotAskFor) {
    Sealed w;
    testing::LogCapture log;
    w.press(BotWorld::OWNER, "seal:vk_key");
    auto input = w.server.seal().last_input("vk_key");
    ASSERT_TRUE(input);
    std::string pub = input->pub;
    auto before = w.sent().size();

    // A code never opened here, sealed properly for this computer and claiming a kind.
    w.server.seal().deliver("never-opened", "rtmp_out",
                            testing::SealDesk::seal_for(pub, R"({"key":"x"})", "never-opened"));
    ASSERT_TRUE(w.wait([&] { return w.server.seal().waiting() == 0; }));
    EXPECT_TRUE(log.contains("конверт для ввода, который открывал не я: не принимаю"));
    EXPECT_EQ(w.sent().size(), before);

    // Another computer's key, the right code: opens nowhere.
    std::string foreign = secrets::seal::make_pair()["pub"];
    w.server.seal().deliver(input->code, "vk_key", testing::SealDesk::seal_for(foreign, R"({"key":"x"})", input->code));
    ASSERT_TRUE(w.wait([&] { return w.server.seal().waiting() == 0 && w.sent().size() > before; }));
    EXPECT_EQ(w.sent().back().text, SEAL_BROKEN);

    // A genuine envelope whose acknowledgement failed comes again: applied once,
    // acknowledged again, with the kind stored at opening whatever the server says.
    w.press(BotWorld::OWNER, "seal:vk_key");
    auto second = w.server.seal().last_input("vk_key");
    ASSERT_TRUE(second);
    w.server.answer("POST /api/agent/seal/done", testing::Answer::json(500, {{"error", "later"}}));
    w.server.seal().deliver(second->code, "google_app",
                            testing::SealDesk::seal_for(pub, R"({"stream_key":"k"})", second->code));
    ASSERT_TRUE(w.wait([&] { return w.server.seal().waiting() == 0 && !w.applied.empty(); }));
    ASSERT_EQ(w.applied.size(), 1u);
    EXPECT_EQ(w.applied[0].kind, "vk_key");
    EXPECT_EQ(w.server.requests("POST /api/agent/seal/done").size(), 4u);
}

// An envelope that does not open while its input is forgotten during the opening (the
// values came another way meanwhile): the input is looked up again after the wait, and
// the owner hears once that the values did not open.
TEST(SealedInput, AnInputForgottenWhileItsEnvelopeIsTriedIsLookedUpAgain) {
    Sealed w;
    w.press(BotWorld::OWNER, "seal:vk_key");
    auto input = w.server.seal().last_input("vk_key");
    ASSERT_TRUE(input);
    std::string foreign = secrets::seal::make_pair()["pub"];
    json answer = {{"code", input->code}, {"kind", "vk_key"},
                   {"box", testing::SealDesk::seal_for(foreign, R"({"key":"x"})", input->code)}};
    auto before = w.sent().size();
    // The pool's four workers held, so the opening waits in the queue while the input goes.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    for (int i = 0; i < 4; ++i) asio::post(w.ctx.workers, [gate] { gate.wait(); });
    bool done = false;
    auto finished = [&done](std::exception_ptr) { done = true; };
    w.link.run([&]() -> awaitable<void> {
        asio::co_spawn(w.ctx.loop, seal_got(*w.env, answer), finished);
        co_await sleep_for(std::chrono::milliseconds(50));
        seal_forget(*w.env, std::string("vk_key"));
        release.set_value();
    });
    ASSERT_TRUE(w.wait([&] { return done && w.sent().size() > before; }));
    EXPECT_EQ(w.sent().back().text, SEAL_BROKEN);
    EXPECT_EQ(w.sent().size(), before + 1);
    EXPECT_TRUE(seal_inputs(*w.env).open.empty());
}

// A server that answers at once with something that is no envelope (an empty text), or
// with an envelope that is refused, over and over: the poll pauses between asks instead
// of spinning, and does not fill the log.
TEST(SealedInput, ANonEnvelopeOrARefusedOneIsFollowedByThePause) {
    struct Case {
        const char* name;
        json box;
    };
    std::string foreign = secrets::seal::make_pair()["pub"];
    const Case cases[] = {
        {"empty text", ""},
        {"a number", 7},
        {"refused", testing::SealDesk::seal_for(foreign, R"({"key":"x"})", "elsewhere")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sealed w;
        testing::LogCapture log;
        json answer = {{"code", "elsewhere"}, {"kind", "vk_key"}, {"box", c.box}, {"open", 1}};
        w.server.always("GET /api/agent/seal/take", [answer](const testing::Recorded&) {
            return testing::Answer::json(200, answer);
        });
        w.press(BotWorld::OWNER, "seal:vk_key");
        w.wait([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_LE(w.server.requests("GET /api/agent/seal/take").size(), 3u);
        EXPECT_LE(log.lines().size(), 4u);
    }
}

TEST(SealedInput, ExpiredInputIsToldOnceWithTheButtonAgain) {
    Sealed w;
    FakeClock clock;
    w.env->clock = &clock;
    w.press(BotWorld::OWNER, "seal:vk_key");
    auto before = w.sent().size();
    clock.advance(SEAL_LIFE + std::chrono::seconds(1));
    ASSERT_TRUE(w.wait([&] { return w.sent().size() > before; }));
    EXPECT_EQ(w.sent().back().text, SEAL_EXPIRED);
    EXPECT_NE(w.sent().back().markup.dump().find("seal:vk_key"), std::string::npos);
    w.wait([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(w.sent().size(), before + 1);
}

// The server answers with the right fingerprint but another key: no button.
TEST(SealedInput, ForeignPageKeyGetsNoButton) {
    Sealed w;
    std::string foreign = secrets::seal::make_pair()["pub"];
    w.ctx.agent->vault().set_meta(SEAL_META, secrets::seal::make_pair());
    std::string pub = w.meta(SEAL_META)["pub"];
    auto answer = testing::Answer::json(200, {{"code", "c1"}, {"url", "https://lumar.test/seal/c1"},
                                              {"fp", secrets::seal::fingerprint(pub)}, {"pub", foreign}});
    w.server.answer("POST /api/agent/seal/open", answer);
    w.server.answer("POST /api/agent/seal/open", answer);
    w.press(BotWorld::OWNER, "seal:vk_key");
    ASSERT_FALSE(w.sent().empty());
    EXPECT_EQ(w.sent().back().text, SEAL_FP_BAD);
    EXPECT_EQ(w.server.requests("POST /api/agent/checkin").size(), 1u) << "a check-in carries the key in between";
}

}  // namespace
}  // namespace lumar::bot
