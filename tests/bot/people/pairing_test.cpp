// Pairing in the chat and from the settings page, the people list, unbinding and the
// server's revocation, against the fake service server.
#include "agent/bot/people/pairing.hpp"

#include <gtest/gtest.h>

#include "agent/base/errors.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/people/checkin.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/support/fake_server.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::BotWorld;
using testing::FakeServer;

constexpr std::int64_t CODE_OWNER = 111;  // the fake server's owner of every code

// Each row goes through pair_code_clean, and then pair_code_ok is applied to the cleaned result.
// Spaces, underscores, dashes and no-break spaces collapse into one dash, edge dashes drop
// ("--ab12--" becomes "AB12"), and "abcdef12" gains a dash after four characters while "abcdefgh"
// stays whole. Three groups, one-letter groups and eleven characters fail the rule.
TEST(PairCode, CleaningAndTheRule) {
    struct Case {
        const char* typed;
        const char* cleaned;
        bool ok;
    };
    const Case cases[] = {
        {"abcd ef12", "ABCD-EF12", true},       {"abcd_ef12", "ABCD-EF12", true},
        {"abcd — ef12", "ABCD-EF12", true},     {"abcd–ef12", "ABCD-EF12", true},
        {"abcdef12", "ABCD-EF12", true},        {"  AbCd\u00a0Ef12\n", "ABCD-EF12", true},
        {"abcdefgh", "ABCDEFGH", true},         {"ab cd ef", "AB-CD-EF", false},
        {"a-b", "A-B", false},                  {"ABCDEFGHIJK", "ABCDEFGHIJK", false},
        {"--ab12--", "AB12", true},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure with the typed text, so a failing row can be told apart
        // inside the loop.
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(pair_code_clean(c.typed), c.cleaned);
        // Validity is checked on the cleaned form, so each case's ok column describes the cleaned
        // string, not the raw input.
        EXPECT_EQ(pair_code_ok(pair_code_clean(c.typed)), c.ok);
    }
}

// Only an explicit http or https scheme counts, in any letter case, and the host must be the video
// site's own host or subdomain. A bare host without a scheme, a lookalike prefix and the real name
// followed by another domain are all rejected.
TEST(PairCode, YouTubeLinksAreToldApart) {
    EXPECT_TRUE(has_youtube_link("вот https://youtu.be/abc"));
    EXPECT_TRUE(has_youtube_link("HTTPS://WWW.YOUTUBE.COM/watch?v=1"));
    EXPECT_TRUE(has_youtube_link("http://m.youtube.com/live/x"));
    EXPECT_FALSE(has_youtube_link("youtube.com/watch"));
    EXPECT_FALSE(has_youtube_link("https://notyoutube.com/x"));
    EXPECT_FALSE(has_youtube_link("https://youtube.com.evil.test/x"));
}

// Served points the bot context at the fake server's base URL and HTTP client, so every pairing
// call lands on the fake. Passing false gives the shared-computer setup that the page and
// shared-mode tests rely on.
struct Served : BotWorld {
    explicit Served(bool own_bot = true) : BotWorld(own_bot) {
        ctx.server_url = server.base();
        ctx.http = server.client();
    }
    // The key given here is the one the tests later expect stored as agent_key after a successful
    // redeem.
    FakeServer server{"ak-test-key"};
};

// A valid code on an unowned bot is redeemed in its cleaned form. On success the key, owner id,
// owner chat and owner name are stored, the greeting carries a keyboard, and one check-in goes out
// right away.
TEST(ChatPairing, TheFirstCodeMakesItsSenderTheOwnerAndGreetsWithTheKeyboard) {
    Served w;
    w.send(CODE_OWNER, "abcd ef12");
    ASSERT_EQ(w.server.requests("POST /api/agent/redeem").size(), 1u);
    EXPECT_EQ(w.server.last("POST /api/agent/redeem").json, (json{{"code", "ABCD-EF12"}}));
    EXPECT_EQ(w.meta("agent_key"), "ak-test-key");
    EXPECT_EQ(w.meta("owner_id"), CODE_OWNER);
    EXPECT_EQ(w.meta("owner_chat"), CODE_OWNER);
    EXPECT_EQ(w.meta("owner"), "owner");
    auto hello = w.sent().back();
    // rfind with position 0 is a starts-with check, because the greeting goes on after the
    // bound-account line.
    EXPECT_EQ(hello.visible().rfind("✅ Привязано к аккаунту @owner.", 0), 0u) << hello.visible();
    EXPECT_FALSE(hello.keyboard().empty());
    EXPECT_EQ(w.meta("buttons_shown"), 2);
    EXPECT_EQ(w.server.requests("POST /api/agent/checkin").size(), 1u) << "the server hears of the pairing at once";
}

// Once the bot is paired, codes from a stranger or a helper are refused locally and no redeem
// request is sent. A helper's non-code text gets the paired-state reply rather than the unpaired
// one.
TEST(ChatPairing, OnceOwnedOnlyTheOwnerMayPairAgain) {
    Served w;
    w.pair(CODE_OWNER, {BotWorld::HELPER});
    w.send(BotWorld::STRANGER, "ABCD-EF12");
    EXPECT_EQ(w.sent().back().visible(), DENY);
    w.send(BotWorld::HELPER, "ABCD-EF12");
    EXPECT_EQ(w.sent().back().visible(), HELPER_NO) << "a helper cannot take the bot over";
    EXPECT_TRUE(w.server.requests("POST /api/agent/redeem").empty()) << "refused without asking the server";
    EXPECT_EQ(w.meta("owner_id"), CODE_OWNER);
    w.send(BotWorld::HELPER, "не код");
    EXPECT_EQ(w.sent().back().visible(), PAIR_NOT_CODE_PAIRED);
}

// A 404 carrying an error body is shown with a prefix and a hint to fetch a new code, while a 502
// maps to the fixed no-server text. Neither case stores a key.
TEST(ChatPairing, RefusalsAndSilenceOfTheServer) {
    Served w;
    w.server.answer("POST /api/agent/redeem", Answer::json(404, {{"error", "код не найден"}}));
    w.send(CODE_OWNER, "ABCD-EF12");
    EXPECT_EQ(w.sent().back().visible().rfind("Не вышло: ", 0), 0u);
    EXPECT_NE(w.sent().back().visible().find("Возьмите новый код в @lumarhub_bot."), std::string::npos);
    w.server.answer("POST /api/agent/redeem", Answer::json(502, {{"error", "down"}}));
    w.send(CODE_OWNER, "ABCD-EF12");
    EXPECT_EQ(w.sent().back().visible(), PAIR_NO_SERVER);
    EXPECT_TRUE(w.meta("agent_key").is_null()) << "nothing is stored without a pairing";
    // "ABCDEFGH" passes pair_code_ok in the table above, yet the chat refuses it.
    w.send(CODE_OWNER, "ABCDEFGH");
    EXPECT_EQ(w.sent().back().visible(), PAIR_NOT_CODE) << "the chat wants the dash";
}

// pair_from_page throws UserError for refusals, and the lambda turns that into a "! "-prefixed
// string so refusals and successes compare as plain strings.
TEST(PagePairing, PairsTheSharedComputerOnceAndExplainsRefusals) {
    Served w(false);
    auto page = [&](const std::string& code) {
        try {
            return pair_from_page(*w.env, code);
        } catch (const UserError& e) {
            return std::string("! ") + e.what();
        }
    };
    EXPECT_EQ(page("hello, world!"), std::string("! ") + PAGE_NOT_CODE);
    // The page accepts the dashless form that the chat refuses. A second code on a computer that
    // is already paired is refused with PAGE_ALREADY.
    std::string done = page("ABCDEFGH");
    EXPECT_EQ(done.rfind("Привязано к аккаунту @owner. Компьютер подключается сам", 0), 0u) << done;
    EXPECT_EQ(w.meta("owner_id"), CODE_OWNER);
    EXPECT_EQ(w.meta("owner_chat"), CODE_OWNER);
    EXPECT_TRUE(w.ctx.shared_mode());
    ASSERT_TRUE(w.ctx.server());
    EXPECT_EQ(page("ABCD-EF12"), std::string("! ") + PAGE_ALREADY);
    // The follow-up on the loop: the immediate check-in and the people list.
    w.link.run([&]() -> awaitable<void> {
        // The check-in and people list run as follow-up work on the event loop. The test polls up
        // to 200 times at 10 ms, about two seconds, for the people request before counting both
        // requests.
        for (int i = 0; i < 200 && w.server.requests("GET /api/agent/people").empty(); ++i) {
            co_await sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_EQ(w.server.requests("POST /api/agent/checkin").size(), 1u);
    EXPECT_EQ(w.server.requests("GET /api/agent/people").size(), 1u);
}

TEST(Unbinding, OwnBotUnbindsWithConfirmationEvenWhenTheServerIsSilent) {
    // The case runs once with the server answering and once with unbind failing with a 500. In
    // both runs the binding is dropped locally.
    for (bool server_down : {false, true}) {
        SCOPED_TRACE(server_down ? "server down" : "server up");
        Served w;
        w.pair(CODE_OWNER, {BotWorld::HELPER});
        // A server client is installed so the unbind call has a target, and the test later expects
        // it to be cleared.
        w.ctx.set_server(std::make_shared<server::ServerClient>(w.server.base(), "ak-test-key",
                                                                server::SERVER_TIMEOUT, w.server.client()));
        // A platform entry stored in the vault shows that unbinding leaves local platform
        // credentials in place.
        w.ctx.agent->vault().put("vk", {{"mode", "key"}, {"rtmp_url", "rtmp://vk.invalid/live"}, {"stream_key", "k"}});
        w.send(CODE_OWNER, "/unbind");
        ASSERT_EQ(w.sent().back().markup["inline_keyboard"][0][0]["callback_data"], "do_unbind");
        if (server_down) w.server.answer("POST /api/agent/unbind", Answer::json(500, {{"error", "x"}}));
        // On the relay route the service passes the bot's messages only for a bound agent:
        // the answer must go out before the binding is dropped.
        std::vector<std::string> keys_at_send;
        // The middleware records agent_key at every outgoing bot API call, so the last recorded
        // value shows whether the binding still existed when the reply left.
        w.link.bot->add_middleware([&](telegram::ApiRequest& request, const telegram::Bot::Next& next) {
            keys_at_send.push_back(w.ctx.agent_key());
            return next(request);
        });
        w.press(CODE_OWNER, "do_unbind");
        ASSERT_FALSE(keys_at_send.empty());
        EXPECT_FALSE(keys_at_send.back().empty()) << "the answer went out after the binding was dropped";
        EXPECT_EQ(w.server.requests("POST /api/agent/unbind").size(), 1u);
        auto done = w.sent().back();
        EXPECT_EQ(done.visible().rfind(UNBIND_DONE, 0), 0u);
        // The server-silent note appears exactly when the unbind call failed.
        EXPECT_EQ(done.visible().find("Сервер не ответил") != std::string::npos, server_down);
        EXPECT_EQ(done.markup, (json{{"remove_keyboard", true}}));
        for (const char* key : {"agent_key", "owner_id", "owner_chat", "helpers"}) EXPECT_TRUE(w.meta(key).is_null()) << key;
        EXPECT_TRUE(w.ctx.agent->vault().get("vk")) << "platform keys stay on the computer";
        EXPECT_FALSE(w.ctx.server());
        // A late second press hears that nothing is bound, not that the bot is someone else's.
        w.press(CODE_OWNER, "do_unbind");
        EXPECT_EQ(w.sent().back().visible(), UNBIND_NOTHING);
    }
}

// In shared mode the goodbye text is the first message sent. The env's binding_gone callback must
// fire, and the owner is cleared.
TEST(Unbinding, SharedModeSaysGoodbyeFirstAndStopsPolling) {
    Served w(false);
    w.pair(CODE_OWNER, {});
    bool gone = false;
    w.env->binding_gone = [&] { gone = true; };
    w.press(CODE_OWNER, "do_unbind");
    ASSERT_FALSE(w.sent().empty());
    EXPECT_EQ(w.sent().front().visible(), UNBIND_SHARED_BEFORE);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(w.meta("owner_id").is_null());
}

// A 401 on check-in is treated as revocation: all binding meta and the server client are cleared,
// and the owner's chat is told.
TEST(Revocation, ARevokedKeyDropsTheBindingAndTellsTheOwnBotsOwner) {
    Served w;
    w.pair(CODE_OWNER, {BotWorld::HELPER});
    w.set_meta("agent_key", "ak-test-key");
    w.ctx.set_server(std::make_shared<server::ServerClient>(w.server.base(), "ak-test-key", server::SERVER_TIMEOUT,
                                                            w.server.client()));
    w.server.answer("POST /api/agent/checkin", Answer::json(401, {{"error", "unknown agent"}}));
    w.link.run([&]() -> awaitable<void> { co_await checkin_pass(*w.env); });
    for (const char* key : {"agent_key", "owner_id", "owner_chat", "helpers"}) EXPECT_TRUE(w.meta(key).is_null()) << key;
    EXPECT_FALSE(w.ctx.server());
    ASSERT_FALSE(w.sent().empty());
    EXPECT_EQ(w.sent().back().visible(), UNBOUND_BY_SERVER);
    EXPECT_EQ(w.sent().back().chat, CODE_OWNER);
}

// Two refusal starts in a row produce a single check-in, since refusal_check stays set while one
// check runs. The loop waits up to 300 times 10 ms for it to clear, and the normal check-in answer
// erases nothing.
TEST(Revocation, AChanceGatewayRefusalErasesNothing) {
    Served w(false);
    w.pair(CODE_OWNER, {});
    w.set_meta("agent_key", "ak-test-key");
    w.ctx.set_server(std::make_shared<server::ServerClient>(w.server.base(), "ak-test-key", server::SERVER_TIMEOUT,
                                                            w.server.client()));
    w.link.run([&]() -> awaitable<void> {
        gw_refused_start(*w.env);
        gw_refused_start(*w.env);
        for (int i = 0; i < 300 && w.env->refusal_check; ++i) co_await sleep_for(std::chrono::milliseconds(10));
    });
    EXPECT_EQ(w.server.requests("POST /api/agent/checkin").size(), 1u) << "one check at a time";
    EXPECT_EQ(w.meta("agent_key"), "ak-test-key");
    EXPECT_EQ(w.meta("owner_id"), CODE_OWNER);
}

// Revoking through the button always clears agent_key. The owner and helpers survive on an own bot
// but are cleared in shared mode.
TEST(Revocation, RevokingKeepsTheOwnBotsPeopleButNotTheSharedOnes) {
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own bot" : "shared");
        Served w(own);
        w.pair(CODE_OWNER, {BotWorld::HELPER});
        w.ctx.set_server(std::make_shared<server::ServerClient>(w.server.base(), "ak-test-key",
                                                                server::SERVER_TIMEOUT, w.server.client()));
        w.set_meta("agent_key", "ak-test-key");
        w.press(CODE_OWNER, "revoke:yes");
        EXPECT_EQ(w.server.requests("POST /api/agent/revoke").size(), 1u);
        EXPECT_TRUE(w.meta("agent_key").is_null());
        EXPECT_EQ(w.meta("owner_id").is_null(), !own);
        EXPECT_EQ(w.meta("helpers").is_null(), !own);
    }
}

}  // namespace
}  // namespace lumar::bot
