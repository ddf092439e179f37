/*
 * Tests the YouTube client against a fake YouTube API and token endpoint. SetUp starts the fake
 * and stores a token record in yt_token.json under the fixture directory; the client reads that
 * record to sign its requests. Further cases replace the record with an expired one, remove it, or
 * script error answers. The tests cover creation with and without a persistent stream, preparing
 * now and binding later, token renewal, verification, release, auto-stop and deletion. They also
 * cover description updates, cleaning of titles and descriptions, stream listing, and the rule
 * that a refused thumbnail fails creation.
 */
#include "agent/platforms/youtube.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "agent/base/files.hpp"
#include "agent/base/utf8.hpp"
#include "agent/platforms/errors.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace lumar::platforms {
namespace {

using nlohmann::json;
using testing::FakeYouTube;

using testing::WHEN;

class YouTubeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.start();
        // token_record(false) gives a record that needs no renewal; the renewal tests store
        // token_record(true) instead.
        store(fake.token_record(false));
    }
    // store writes through write_private and stored parses the file back, so tests can check what
    // the client wrote after renewing.
    void store(const json& record) { files::write_private(fx.dir / "yt_token.json", record.dump()); }
    json stored() { return json::parse(*files::read(fx.dir / "yt_token.json")); }
    YouTube client() { return YouTube(fx.context({&fake})); }
    // Writes a small file to serve as the cover for the thumbnail upload.
    std::filesystem::path cover() {
        auto path = fx.dir / "cover.jpg";
        std::ofstream(path) << "\xFF\xD8\xFF\xE0 jpeg";
        return path;
    }

    FakeYouTube fake;
    testing::ClientFixture fx;
};

TEST_F(YouTubeTest, CreateWithThePersistentStreamInsertsNoStreamAndBindsIt) {
    auto persistent = fake.add_stream("Постоянный");
    fx.config->set_value(secrets::YT_STREAM_ID, persistent);
    auto yt = client();
    auto info = yt.create_broadcast("Служение", WHEN, "Описание", cover());

    // With YT_STREAM_ID set, no new stream is made: the fake still holds only the persistent one,
    // and its key is the one handed out.
    EXPECT_EQ(fake.stream_count(), 1u);
    EXPECT_EQ(info.stream_id, persistent);
    EXPECT_EQ(info.stream_key, fake.stream_key(persistent));
    EXPECT_EQ(info.rtmp_url, "rtmp://a.rtmp.youtube.com/live2");
    // The backup address points to the second ingest host and carries backup=1.
    EXPECT_EQ(info.backup_rtmp_url, "rtmp://b.rtmp.youtube.com/live2?backup=1");
    EXPECT_EQ(info.watch_url, "https://www.youtube.com/watch?v=" + info.broadcast_id);
    EXPECT_EQ(fake.thumbnails().count(info.broadcast_id), 1u);

    // The first request is the broadcast insert. Its body carries the category, the description, a
    // start time with a +00:00 offset, public status and automatic start and stop.
    json sent = json::parse(fake.requests()[0].body);
    EXPECT_EQ(fake.requests()[0].param("part"), "snippet,status,contentDetails");
    EXPECT_EQ(sent["snippet"]["categoryId"], "29");
    EXPECT_EQ(sent["snippet"]["description"], "Описание");
    EXPECT_TRUE(sent["snippet"]["scheduledStartTime"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(sent["status"], (json{{"privacyStatus", "public"}, {"selfDeclaredMadeForKids", false}}));
    EXPECT_EQ(sent["contentDetails"], (json{{"enableAutoStart", true}, {"enableAutoStop", true}}));

    auto check = yt.verify_broadcast(info.broadcast_id);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.status, "готов, ждёт потока");
    EXPECT_EQ(check.stream_bound, std::optional<bool>(true));
    // Verify reports the short youtu.be form of the watch URL, while create hands out the watch?v=
    // form.
    EXPECT_EQ(check.watch_url, "https://youtu.be/" + info.broadcast_id);
    EXPECT_EQ(check.detail, "");
}

// The planned start goes out in UTC, converted from the computer's local time with its
// own rules, summer time included.
TEST_F(YouTubeTest, PlannedStartIsSentInUtcFromTheLocalZone) {
    using namespace std::chrono;
    // Each case gives a POSIX TZ rule, a local time and the UTC text expected. For example, CET in
    // July is on summer time (+2), so 10:00 becomes 08:00. EST5EDT at 23:30 on Dec 31 is five
    // hours behind UTC, so it rolls over into the next year at 04:30.
    struct Case {
        const char* zone;
        local_seconds local;
        const char* utc;
    } cases[] = {
        {"MSK-3", local_days{year{2030} / 3 / 17} + 17h + 46min + 40s, "2030-03-17T14:46:40+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", local_days{year{2030} / 1 / 5} + 10h, "2030-01-05T09:00:00+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", local_days{year{2030} / 7 / 1} + 10h, "2030-07-01T08:00:00+00:00"},
        {"UTC0", local_days{year{2030} / 12 / 31} + 23h + 59min, "2030-12-31T23:59:00+00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", local_days{year{2030} / 12 / 31} + 23h + 30min, "2031-01-01T04:30:00+00:00"},
    };
    // TZ is saved here and restored below, because setenv and tzset change the whole process and
    // would leak into later tests.
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    auto yt = client();
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // Clearing the log makes the broadcast insert the first recorded request of each case.
        fake.clear_requests();
        yt.prepare_broadcast("Служение", c.local, "", std::nullopt, true);
        EXPECT_EQ(json::parse(fake.requests().at(0).body)["snippet"]["scheduledStartTime"], c.utc) << c.zone;
    }
    if (before) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// As the API does, the fake answers only the parts asked for: an ingest address comes
// only with `cdn`, so a client that forgot to ask would be caught here.
TEST_F(YouTubeTest, FakeAnswersOnlyThePartsAskedFor) {
    const std::string stream = fake.add_stream("Постоянный");
    auto http = fx.context({&fake}).http;
    // The bearer comes from the same token record that SetUp stored, so the fake accepts it.
    const std::string bearer = "Bearer " + fake.token_record(false)["token"].get<std::string>();
    auto ask = [&](const std::string& part) {
        auto answer = http->send({.url = "https://www.googleapis.com/youtube/v3/liveStreams?id=" + stream + "&part=" + part,
                                  .headers = {{"Authorization", bearer}}});
        return std::make_pair(answer.status, json::parse(answer.body));
    };
    auto [status, without] = ask("id,snippet");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(without["items"][0]["id"], stream);
    EXPECT_TRUE(without["items"][0].contains("snippet"));
    EXPECT_FALSE(without["items"][0].contains("cdn"));
    EXPECT_EQ(ask("cdn").second["items"][0]["cdn"]["ingestionInfo"]["streamName"], fake.stream_key(stream));
    // An unknown part name is refused with 400, as the API does.
    EXPECT_EQ(ask("id,ingest").first, 400);
}

TEST_F(YouTubeTest, CreateWithoutAPersistentStreamMakesOneForTheBroadcast) {
    auto info = client().create_broadcast("Вечернее", WHEN);
    ASSERT_EQ(fake.stream_count(), 1u);
    // Without a persistent stream, one is made per broadcast, titled after it with " (ingest)",
    // and bound to it.
    EXPECT_EQ(fake.stream(info.stream_id)["snippet"]["title"], "Вечернее (ingest)");
    EXPECT_EQ(fake.broadcast(info.broadcast_id)["contentDetails"]["boundStreamId"], info.stream_id);
    // No cover was given, so no thumbnail is set.
    EXPECT_TRUE(fake.thumbnails().empty());
}

TEST_F(YouTubeTest, PrepareDoesNotBindAndBindLaterHandsOutTheKey) {
    auto persistent = fake.add_stream("Постоянный");
    fx.config->set_value(secrets::YT_STREAM_ID, persistent);
    auto yt = client();
    auto held = yt.prepare_broadcast("Потом", WHEN, "", std::nullopt, false);
    // Preparing with false leaves the broadcast unbound and with auto-stop off.
    EXPECT_FALSE(fake.broadcast(held.broadcast_id)["contentDetails"].contains("boundStreamId"));
    EXPECT_EQ(fake.broadcast(held.broadcast_id)["contentDetails"]["enableAutoStop"], false);
    auto bound = yt.bind_broadcast(held.broadcast_id);
    EXPECT_EQ(bound.stream_key, fake.stream_key(persistent));

    // Emptying YT_STREAM_ID on the existing client makes the next bind fail, so the stream id is
    // read at bind time, not when the client was built.
    fx.config->set_value(secrets::YT_STREAM_ID, "");
    try {
        yt.bind_broadcast(held.broadcast_id);
        FAIL();
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "не знаю, к какому потоку YouTube подключать эфир");
    }
}

TEST_F(YouTubeTest, ExpiredTokenIsRenewedOnceAndTheRecordKeepsItsRefreshToken) {
    json record = fake.token_record(true);
    // The expired record names another token address. The refresh must still go to the fake's
    // /token (the first request), so the refresh token is not sent anywhere else.
    record["token_uri"] = "https://elsewhere.test/token";  // a crafted file must not move the refresh token
    store(record);
    auto yt = client();
    yt.create_broadcast("Служение", WHEN);
    EXPECT_EQ(fake.refreshes(), 1);
    json renewed = stored();
    EXPECT_NE(renewed["token"], record["token"]);
    // The rewritten record has a new token but keeps the refresh token, client id and scopes it
    // had before.
    EXPECT_EQ(renewed["refresh_token"], FakeYouTube::REFRESH);
    EXPECT_EQ(renewed["client_id"], FakeYouTube::CLIENT_ID);
    EXPECT_EQ(renewed["scopes"], record["scopes"]);
    auto form = fake.requests()[0];
    EXPECT_EQ(form.path, "/token");
    EXPECT_EQ(form.param("grant_type"), "refresh_token");
    yt.verify_broadcast("bc-none");
    // The renewed token is reused, so a second call does not renew again.
    EXPECT_EQ(fake.refreshes(), 1);
}

TEST_F(YouTubeTest, RenewalRefusalsAreLoginFailuresAndServerTroubleIsRetryable) {
    store(fake.token_record(true));
    // A revoked grant makes renewal fail with invalid_grant, which must turn into a login error.
    fake.revoke();
    try {
        client().connect();
        FAIL();
    } catch (const YouTubeAuthError& e) {
        EXPECT_STREQ(e.what(), "YouTube: вход устарел, Google не продлил его (invalid_grant)");
    }
    // A 503 from the token endpoint is server trouble, raised as a retryable net::Error rather
    // than a login error.
    fake.script({.method = "POST", .path_prefix = "/token", .status = 503, .body = "busy"});
    try {
        client().connect();
        FAIL();
    } catch (const net::Error& e) {
        EXPECT_EQ(e.status(), 503);
        EXPECT_TRUE(e.retryable());
    }
    std::filesystem::remove(fx.dir / "yt_token.json");
    // With no token file at all, connect fails as a login error.
    EXPECT_THROW(client().connect(), YouTubeAuthError);
}

TEST_F(YouTubeTest, VerifyReportsUnboundMissingAndUnaskable) {
    auto yt = client();
    auto id = fake.add_broadcast("created", "");
    auto check = yt.verify_broadcast(id);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.status, "создан, поток ещё не привязан");
    EXPECT_EQ(check.stream_bound, std::optional<bool>(false));
    // An unbound broadcast still counts as ok, but the detail warns that it will not take a
    // picture.
    EXPECT_EQ(check.detail, "★ поток не привязан — эфир не примет картинку");

    EXPECT_EQ(yt.verify_broadcast("bc-none").detail, "эфира с таким id на канале нет");
    fake.script({.method = "GET", .path_prefix = "/youtube/v3/liveBroadcasts", .status = 500,
                 .body = R"({"error":{"code":500,"message":"Backend Error"}})"});
    // A 500 makes the check not ok, and the detail carries YouTube's own error message.
    check = yt.verify_broadcast(id);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.detail, "не смог спросить YouTube: YouTube ответил 500: Backend Error");
    // A redirect is never followed: the bearer token stays with Google.
    fake.script({.method = "GET", .path_prefix = "/youtube/v3/liveBroadcasts", .status = 302, .body = ""});
    EXPECT_EQ(yt.verify_broadcast(id).detail, "не смог спросить YouTube: HTTP 302");
}

TEST_F(YouTubeTest, ReleaseLeavesARunningBroadcastAloneUnlessAskedToFinish) {
    auto yt = client();
    auto stream = fake.add_stream("s");
    auto live = fake.add_broadcast("live", stream);
    fake.clear_requests();
    // Without finish, a running broadcast is left alone: the result is empty and no POST is sent,
    // since the prefix "/" matches every path.
    EXPECT_EQ(yt.release_broadcast(live, false), "");
    EXPECT_EQ(fake.count("POST", "/"), 0);
    EXPECT_EQ(yt.release_broadcast(live, true), "complete");
    EXPECT_EQ(fake.broadcast(live)["status"]["lifeCycleStatus"], "complete");

    auto waiting = fake.add_broadcast("ready", stream);
    // A waiting broadcast is unbound, not deleted, and "unbound" is returned.
    EXPECT_EQ(yt.release_broadcast(waiting), "unbound");
    EXPECT_FALSE(fake.broadcast(waiting)["contentDetails"].contains("boundStreamId"));
    EXPECT_TRUE(fake.broadcast(waiting).is_object()) << "a waiting part is never deleted";
    // Releasing the broadcast that was completed above changes nothing and returns an empty
    // string.
    EXPECT_EQ(yt.release_broadcast(live), "");
}

TEST_F(YouTubeTest, AutoStopSendsTheWholeContentDetailsBackOnlyWhenItChanges) {
    auto yt = client();
    // The extra fields stand for settings made in the studio; the update must carry them back
    // unchanged.
    auto id = fake.add_broadcast("ready", fake.add_stream("s"), {{"enableDvr", false}, {"latencyPreference", "low"}});
    fake.clear_requests();
    // Auto-stop is already on, so false comes back and no PUT is sent.
    EXPECT_FALSE(yt.set_auto_stop(id, true));
    EXPECT_EQ(fake.count("PUT", "/"), 0);

    EXPECT_TRUE(yt.set_auto_stop(id, false));
    auto details = fake.broadcast(id)["contentDetails"];
    EXPECT_EQ(details["enableAutoStop"], false);
    EXPECT_EQ(details["enableDvr"], false);
    EXPECT_EQ(details["latencyPreference"], "low");
    EXPECT_EQ(details["recordFromStart"], true);
    auto put = json::parse(fake.requests().back().body);
    // The whole contentDetails goes back, except the binding, which the PUT body leaves out.
    EXPECT_FALSE(put["contentDetails"].contains("boundStreamId"));

    auto done = fake.add_broadcast("complete", "");
    // A completed broadcast is not changed, and the call answers false.
    EXPECT_FALSE(yt.set_auto_stop(done, false));
}

TEST_F(YouTubeTest, DeleteRemovesOnlyAPartThatNeverStarted) {
    auto yt = client();
    auto done = fake.add_broadcast("complete", "");
    try {
        yt.delete_broadcast(done);
        FAIL();
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "эфир уже начинался, удалять его не буду");
    }
    auto future = fake.add_broadcast("ready", "");
    yt.delete_broadcast(future);
    EXPECT_TRUE(fake.broadcast(future).is_null());
    // Deleting something that is already gone does not throw.
    EXPECT_NO_THROW(yt.delete_broadcast(future));
}

TEST_F(YouTubeTest, DescriptionUpdateKeepsEverythingTheStudioSet) {
    auto yt = client();
    auto id = fake.add_broadcast("complete", "");
    fake.set_snippet_extra(id, {{"tags", {"церковь"}}, {"defaultLanguage", "ru"}});
    yt.set_description(id, "Тема: <b>вера</b>");
    auto snippet = fake.broadcast(id)["snippet"];
    // Angle brackets are dropped from the new description while tags, language and title set
    // elsewhere stay.
    EXPECT_EQ(snippet["description"], "Тема: bвера/b");
    EXPECT_EQ(snippet["tags"], json::array({"церковь"}));
    EXPECT_EQ(snippet["defaultLanguage"], "ru");
    EXPECT_EQ(snippet["title"], "Служение");
    EXPECT_EQ(yt.description(id), "Тема: bвера/b");
    try {
        yt.set_description("bc-none", "x");
        FAIL();
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "видео на YouTube не найдено");
    }
}

TEST(CleanDescription, CutsAtFiveThousandBytesWithoutSplittingALetter) {
    // Descriptions are cut at 5000 bytes. 4999 'a' plus two two-byte letters make 5003 bytes, and
    // a cut at 5000 would split the first letter, so the whole letter is dropped, leaving 4999.
    // 4998 plus one letter makes exactly 5000 and is kept.
    EXPECT_EQ(clean_description(std::string(6000, 'a')), std::string(5000, 'a'));
    std::string cyrillic = std::string(4999, 'a') + "жж";
    EXPECT_EQ(clean_description(cyrillic), std::string(4999, 'a'));
    std::string exact = std::string(4998, 'a') + "ж";
    EXPECT_EQ(clean_description(exact), exact);
    // The brackets are removed before the cut, so all 5000 'b' still fit.
    EXPECT_EQ(clean_description("<>" + std::string(5000, 'b')), std::string(5000, 'b'));
}

TEST(CleanTitle, DropsAngleBracketsAndCutsAtAHundredLetters) {
    struct Case {
        std::string typed, sent;
    } cases[] = {
        {"Служение <утро> & \"Пасха\"", "Служение утро & \"Пасха\""},
        {std::string(120, 'a'), std::string(100, 'a')},
        {[] { std::string s; for (int i = 0; i < 120; ++i) s += "ж"; return s; }(),
         [] { std::string s; for (int i = 0; i < 100; ++i) s += "ж"; return s; }()},
        {std::string(99, 'a') + " пасха", std::string(99, 'a')},
        {"<<>>", "без названия"},
        {"  <b> ", "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_title(c.typed), c.sent) << c.typed;
}

// Every way a broadcast is written (made now, made in advance) sends what YouTube takes;
// the fake refuses what the API refuses, so a dirty text would fail the creation here.
TEST_F(YouTubeTest, TitlesAndDescriptionsYouTubeWouldRefuseAreCleanedOnEveryCreation) {
    std::string long_desc;
    // 2900 letters with a newline every 50th give 58 newlines and 2842 two-byte letters, 5742
    // bytes in all, so both creations must cut.
    for (int i = 0; i < 2900; ++i) long_desc += i % 50 == 49 ? "\n" : "ж";
    const std::string title = "Служение <утро> & \"Пасха\" " + std::string(120, 'x');
    auto yt = client();
    auto made = yt.create_broadcast(title, WHEN, "<b>" + long_desc, std::nullopt);
    auto held = yt.prepare_broadcast(title, WHEN, long_desc + "<i>", std::nullopt, false);
    for (const auto& id : {made.broadcast_id, held.broadcast_id}) {
        json snippet = fake.broadcast(id)["snippet"];
        std::string sent_title = snippet["title"], sent_desc = snippet["description"];
        EXPECT_TRUE(sent_title.starts_with("Служение утро & \"Пасха\" xxx")) << sent_title;
        EXPECT_EQ(lumar::utf8::count(sent_title), 100u);
        EXPECT_LE(sent_desc.size(), 5000u);
        EXPECT_TRUE(lumar::utf8::valid(sent_desc));
        EXPECT_EQ(sent_desc.find_first_of("<>"), std::string::npos);
        // "<b>" loses its brackets, leaving a leading 'b' before the cut text, hence substr(1);
        // the "<i>" appended to the held description falls past the cut.
        EXPECT_TRUE(long_desc.starts_with(id == made.broadcast_id ? sent_desc.substr(1) : sent_desc));
    }
}

TEST_F(YouTubeTest, StreamsAreListedOverEveryPageAndMadeReusable) {
    for (int i = 0; i < 55; ++i) fake.add_stream("s" + std::to_string(i));
    auto yt = client();
    auto rows = yt.list_streams();
    EXPECT_EQ(rows.size(), 55u);
    // 55 streams need two list requests, so the listing follows the next page until none is left.
    EXPECT_EQ(fake.count("GET", "/youtube/v3/liveStreams"), 2);
    auto made = yt.make_stream();
    EXPECT_EQ(made.title, "Лумар: постоянный ключ");
    // make_stream asks for a reusable stream and hands back its key.
    EXPECT_EQ(fake.stream(made.id)["contentDetails"]["isReusable"], true);
    EXPECT_EQ(made.key, fake.stream_key(made.id));
}

TEST_F(YouTubeTest, ARefusedThumbnailFailsCreation) {
    fake.script({.method = "POST", .path_prefix = "/upload/youtube/v3/thumbnails/set", .status = 403,
                 .body = R"({"error":{"code":403,"message":"The channel may not set thumbnails"}})"});
    try {
        client().create_broadcast("x", WHEN, "", cover());
        FAIL();
    } catch (const net::Error& e) {
        EXPECT_EQ(e.status(), 403);
        // Unlike the VK client, which only logs a cover failure, a refused thumbnail here fails
        // creation with a non-retryable 403.
        EXPECT_FALSE(e.retryable());
    }
}

}  // namespace
}  // namespace lumar::platforms
