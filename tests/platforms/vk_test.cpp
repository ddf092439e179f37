/*
 * Tests the VK client against a local fake VK server in its three modes. In key mode a stored
 * ingest address and key are handed out. In token mode the client calls VK methods to start, check
 * and stop a stream for a community or for the user's own page. In mini-app mode creation is
 * refused. Each test first writes its settings into fx.config and then builds a client with
 * client(). The fake records every request it receives, so tests can check both what was sent and
 * that nothing was sent at all.
 */
#include "agent/platforms/vk.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/platforms/errors.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_vk.hpp"

namespace lumar::platforms {
namespace {

using nlohmann::json;
using testing::FakeVk;

using testing::WHEN;

// SetUp starts the fake before any test body runs, so every client built by client() can reach it
// through the fixture's context.
class VkTest : public ::testing::Test {
protected:
    void SetUp() override { fake.start(); }
    Vk client() { return Vk(fx.context({&fake})); }
    // Writes the token, the group and the mode "token". As the cases further down show, an empty
    // group means the user's own page (owner 1001), and a group may be given as a number or as a
    // short name.
    void token_mode(const std::string& group = "") {
        fx.config->set_value(secrets::VK_ACCESS_TOKEN, FakeVk::TOKEN);
        fx.config->set_value(secrets::VK_GROUP_ID, group);
        fx.config->set_value(secrets::VK_MODE, "token");
    }

    FakeVk fake;
    testing::ClientFixture fx;
};

TEST_F(VkTest, KeyModeHandsOutTheStoredKeyWithoutAsking) {
    fx.config->set_value(secrets::VK_STREAM_URL, "rtmp://ovsu.okcdn.ru/input/");
    fx.config->set_value(secrets::VK_STREAM_KEY, "stored-key");
    fx.config->set_value(secrets::VK_GROUP_ID, "club_name");
    // The mode here is neither "token" nor "miniapp", yet the client still reports key mode, as
    // the next expectation shows.
    fx.config->set_value(secrets::VK_MODE, "dress");
    auto vk = client();
    EXPECT_TRUE(vk.key_mode());
    // The cover file does not exist, and key mode still creates without failing; the broadcast id
    // is the fixed "permanent" and the watch URL is built from the group id alone.
    auto info = vk.create_broadcast("Служение", WHEN, "", fx.dir / "missing.jpg");
    EXPECT_EQ(info.broadcast_id, "permanent");
    EXPECT_EQ(info.rtmp_url, "rtmp://ovsu.okcdn.ru/input/");
    EXPECT_EQ(info.stream_key, "stored-key");
    EXPECT_EQ(info.watch_url, "https://vk.com/club_name");
    // Preparing in key mode hands out neither a key nor an address.
    auto held = vk.prepare_broadcast("Потом", WHEN, "", std::nullopt);
    EXPECT_TRUE(held.stream_key.empty() && held.rtmp_url.empty());
    auto check = vk.verify_broadcast("permanent");
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.status, "начнётся сам, когда пойдёт поток; название и обложку — в студии VK");
    EXPECT_TRUE(vk.check_alive());
    vk.stop_broadcast("permanent");
    // Key mode answers create, prepare, verify, liveness and stop without sending a single
    // request.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(VkTest, TokenModeStartsStreamingForTheCommunityAndPassesTheCoverAnswerUnchanged) {
    token_mode("123");
    // The fake leaves the owner out of its answer, so the client must derive the owner from the
    // configured group: group 123 gives owner -123 and watch URL video-123_456239017.
    fake.set_omit_owner(true);
    auto cover = fx.dir / "cover.jpg";
    std::ofstream(cover) << "\xFF\xD8\xFF jpeg";
    auto info = client().create_broadcast("Служение", WHEN, "Проповедь", cover);

    auto start = fake.requests()[0];
    EXPECT_EQ(start.path, "/method/video.startStreaming");
    EXPECT_EQ(start.param("name"), "Служение");
    EXPECT_EQ(start.param("description"), "Проповедь");
    EXPECT_EQ(start.param("group_id"), "123");
    EXPECT_EQ(start.param("wallpost"), "1");
    EXPECT_EQ(start.param("publish"), "1");
    EXPECT_EQ(start.param("v"), "5.199");
    EXPECT_EQ(info.broadcast_id, "456239017");
    EXPECT_EQ(info.rtmp_url, FakeVk::INGEST);
    EXPECT_EQ(info.stream_key, "vk-live-key");
    EXPECT_EQ(info.watch_url, "https://vk.com/video-123_456239017");
    EXPECT_TRUE(fake.thumb_saved());
    // The second request belongs to the cover upload and names the community as the negative
    // owner, -123.
    EXPECT_EQ(fake.requests()[1].param("owner_id"), "-123");
}

TEST_F(VkTest, ACoverFailureNeverFailsCreation) {
    token_mode();
    // Makes the fake answer video.getThumbUploadUrl with VK error 15, so the cover step fails
    // after the stream has already started.
    fake.fail_method("video.getThumbUploadUrl", 15);
    auto cover = fx.dir / "cover.jpg";
    std::ofstream(cover) << "jpeg";
    testing::LogCapture log;
    auto info = client().create_broadcast("Служение", WHEN, "", cover);
    // With no group, the owner is the user's own id 1001, so the URL has no minus sign.
    EXPECT_EQ(info.watch_url, "https://vk.com/video1001_456239017");
    // The cover failure is only logged, with method, code and message, and the access token never
    // appears in the log.
    EXPECT_TRUE(log.contains("[vk] обложку поставить не удалось: video.getThumbUploadUrl: [15] Error 15"));
    EXPECT_FALSE(log.contains(FakeVk::TOKEN));
}

TEST_F(VkTest, MiniAppModeRefusesCreationAndAnswersWithoutAsking) {
    fx.config->set_value(secrets::VK_MODE, "miniapp");
    fx.config->set_value(secrets::VK_GROUP_ID, "42");
    auto vk = client();
    try {
        vk.create_broadcast("x", WHEN);
        FAIL();
    } catch (const VKError& e) {
        EXPECT_STREQ(e.what(), "в этом режиме эфир в VK создаётся по кнопке в боте, а не программой");
        // code() is false because this refusal comes from the client itself, not from an answer by
        // VK.
        EXPECT_FALSE(e.code());
    }
    EXPECT_THROW(vk.prepare_broadcast("x", WHEN, "", std::nullopt), VKError);
    auto check = vk.verify_broadcast("1");
    EXPECT_EQ(check.status, "эфир создаётся в VK по кнопке из бота");
    // Verify in this mode only points to the community's video page, built from the group id 42.
    EXPECT_EQ(check.watch_url, "https://vk.com/video/@club42");
    EXPECT_TRUE(vk.check_alive());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(VkTest, LivenessTellsBusyFromRefusedFromUnreachable) {
    token_mode();
    auto vk = client();
    EXPECT_TRUE(vk.check_alive());
    // These codes must surface as a thrown net::Error marked as network trouble, so callers can
    // retry, with the message "VK не ответил по существу: users.get: [code] Error code".
    for (int busy : {6, 9, 10, 29}) {
        fake.fail_method("users.get", busy);
        try {
            vk.check_alive();
            ADD_FAILURE() << busy;
        } catch (const net::Error& e) {
            EXPECT_TRUE(net::network_trouble(e)) << busy;
            EXPECT_EQ(std::string(e.what()), "VK не ответил по существу: users.get: [" + std::to_string(busy) +
                                                 "] Error " + std::to_string(busy));
        }
        // The failure is set again so that token_alive also meets the same error; token_alive must
        // report false instead of throwing.
        fake.fail_method("users.get", busy);
        EXPECT_FALSE(vk.token_alive()) << busy;
    }
    // These codes mean the token itself is refused, so check_alive returns false rather than
    // throwing.
    for (int refused : {5, 27, 28}) {
        fake.fail_method("users.get", refused);
        EXPECT_FALSE(vk.check_alive()) << refused;
    }
    // With the fake stopped, VK is unreachable: check_alive throws while token_alive still just
    // answers false.
    fake.stop();
    EXPECT_THROW(vk.check_alive(), net::Error);
    EXPECT_FALSE(vk.token_alive());
}

TEST_F(VkTest, CallErrorsCarryMethodCodeAndMessage) {
    token_mode();
    fx.config->set_value(secrets::VK_ACCESS_TOKEN, "wrong");
    try {
        client().call("users.get", {});
        FAIL();
    } catch (const VKError& e) {
        // The message joins method, code in brackets and VK's own text, and code() carries the
        // number 5.
        EXPECT_STREQ(e.what(), "users.get: [5] User authorization failed: invalid access_token (4).");
        EXPECT_EQ(e.code(), 5);
    }
    // A 302 with an empty body must fail as an HTTP error carrying status 302. It is not treated
    // as network trouble, and the redirect is not followed with the token.
    fake.script({.method = "POST", .path_prefix = "/method/users.get", .status = 302, .body = ""});
    try {
        client().call("users.get", {});
        FAIL();
    } catch (const net::Error& e) {
        EXPECT_EQ(e.status(), 302) << "a redirect is a failure, never followed with the token";
        EXPECT_FALSE(net::network_trouble(e));
    }
}

TEST_F(VkTest, VerifyInTokenModeAsksVkAndMapsTheLiveState) {
    token_mode("77");
    auto vk = client();
    const std::string id = vk.create_broadcast("Служение", WHEN).broadcast_id;
    fake.set_live_status("started");
    auto check = vk.verify_broadcast(id);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.status, "ИДЁТ ЭФИР");
    EXPECT_EQ(check.watch_url, "https://vk.com/video-77_" + id);
    // The video lookup names the video as owner_id, then id: -77_ plus the broadcast id.
    EXPECT_EQ(fake.requests().back().param("videos"), "-77_" + id);

    // An unknown id and a failed lookup both come back as a detail text instead of an exception.
    EXPECT_EQ(vk.verify_broadcast("9001").detail, "видео с таким id в группе нет");
    fake.fail_method("video.get", 100);
    EXPECT_EQ(vk.verify_broadcast(id).detail, "не смог спросить VK: video.get: [100] Error 100");

    // vk_live_words: live=1 reads as a live broadcast, an object with no live fields reads as a
    // recording, and an unknown live_status is passed through unchanged.
    EXPECT_EQ(vk_live_words(json{{"live", 1}}), "живой эфир");
    EXPECT_EQ(vk_live_words(json::object()), "запись");
    EXPECT_EQ(vk_live_words(json{{"live_status", "odd"}}), "odd");
}

// Token mode on the person's own page and for a community named by its short name: the
// broadcast is created for the right owner, proves itself, and its key goes out, which
// is what lets the streamer hand it to the relay.
TEST_F(VkTest, TokenModeWorksOnAPersonalPageAndForACommunityByItsShortName) {
    // Teaches the fake that the short name hram.na.gore resolves to community 77.
    fake.add_screen_name("hram.na.gore", 77);
    // group is the configured value, owner_in_answer says whether the fake's answer includes the
    // owner, and owner is what the watch URL must contain.
    struct Case {
        std::string group;
        bool owner_in_answer;
        std::string owner;
    } cases[] = {
        {"", true, "1001"},
        {"", false, "1001"},
        {"77", true, "-77"},
        {"hram.na.gore", true, "-77"},
        {"hram.na.gore", false, "-77"},
    };
    // Each case resets the mode, the fake's answer shape and its request log, then builds a new
    // client, so nothing carries over from the previous case.
    for (const Case& c : cases) {
        token_mode(c.group);
        fake.set_omit_owner(!c.owner_in_answer);
        fake.clear_requests();
        auto vk = client();
        BroadcastInfo info;
        ASSERT_NO_THROW(info = vk.create_broadcast("Служение", WHEN)) << c.group;
        EXPECT_EQ(info.rtmp_url, FakeVk::INGEST) << c.group;
        EXPECT_EQ(info.stream_key, "vk-live-key") << c.group;
        const std::string watch = "https://vk.com/video" + c.owner + "_" + info.broadcast_id;
        EXPECT_EQ(info.watch_url, watch) << c.group;
        auto check = vk.verify_broadcast(info.broadcast_id);
        EXPECT_TRUE(check.ok) << c.group << ": " << check.detail;
        EXPECT_EQ(check.watch_url, watch) << c.group;
        EXPECT_NO_THROW(vk.stop_broadcast(info.broadcast_id)) << c.group;
        for (const auto& r : fake.requests()) {
            if (r.path == "/method/video.startStreaming" || r.path == "/method/video.stopStreaming") {
                // Start and stop always send the numeric id 77, even when the short name was
                // configured, and send no group at all on the personal page.
                EXPECT_EQ(r.param("group_id"), c.group.empty() ? "" : "77") << c.group << " " << r.path;
            }
        }
    }
    fake.set_omit_owner(false);
    fake.clear_requests();
    token_mode("no.such.page");
    try {
        client().create_broadcast("Служение", WHEN);
        FAIL() << "created for a community VK does not know";
    } catch (const VKError& e) {
        EXPECT_STREQ(e.what(), "VK: сообщество «no.such.page» не найдено");
    }
    // An unknown short name fails with VKError before any stream is started.
    EXPECT_EQ(fake.count("POST", "/method/video.startStreaming"), 0);
}

TEST_F(VkTest, StopInTokenModeStopsTheCommunityStream) {
    token_mode("77");
    client().stop_broadcast("1");
    // Stop goes straight to video.stopStreaming for the community; it is the first and only
    // request checked.
    EXPECT_EQ(fake.requests().at(0).path, "/method/video.stopStreaming");
    EXPECT_EQ(fake.requests().at(0).param("group_id"), "77");
}

TEST_F(VkTest, IngestTestAcceptsOnlyVkIngestHosts) {
    auto vk = client();
    struct Case {
        std::string url;
        bool vk;
    };
    // Scheme and host are compared without regard to case, after trimming spaces; a trailing dot
    // and a port are accepted, and subdomains of the listed hosts pass. Lookalike hosts such as
    // evilokcdn.ru or okcdn.ru.evil.test, an http scheme, an empty host and non-URLs are all
    // rejected.
    for (const auto& c : std::vector<Case>{{"rtmp://ovsu.okcdn.ru/input/", true},
                                           {"  RTMPS://Stream.VKUser.net./live ", true},
                                           {"rtmps://a.b.vkuservideo.net:443/x", true},
                                           {"http://ovsu.okcdn.ru/input/", false},
                                           {"rtmp:///nohost", false},
                                           {"rtmp://evilokcdn.ru/input", false},
                                           {"rtmp://okcdn.ru.evil.test/input", false},
                                           {"", false},
                                           {"not a url", false}})
        EXPECT_EQ(vk.is_vk_ingest(c.url), c.vk) << c.url;
}

}  // namespace
}  // namespace lumar::platforms
