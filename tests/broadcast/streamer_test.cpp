/*
 * Tests create_stream and prepare_stream. Stub platforms whose answers each test sets show that a
 * failure on one platform leaves the others alone, how error texts are trimmed and cut, how a
 * failed or refused check counts, and that the advance form holds every part without keys. Only
 * confirmed parts carry keys into relay_targets. A last test runs the three real clients against
 * local fakes.
 */
#include "agent/broadcast/streamer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "agent/base/files.hpp"
#include "agent/net/error.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/errors.hpp"
#include "agent/platforms/rutube.hpp"
#include "agent/platforms/vk.hpp"
#include "agent/platforms/youtube.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/platforms/fake_vk.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace lumar::broadcast {
namespace {

using platforms::BroadcastCheck;
using platforms::BroadcastInfo;

constexpr auto WHEN = std::chrono::local_seconds(std::chrono::seconds(1'900'000'000));

// A platform whose answers the test writes.
class Stub : public platforms::Platform {
public:
    explicit Stub(std::string name) : Platform(std::move(name)) {}
    // By default the broadcast's values are built from the platform name, so each expected URL and
    // key can be read off that name.
    std::function<BroadcastInfo()> create = [this] {
        return BroadcastInfo{.platform = name(), .broadcast_id = "id-" + name(), .rtmp_url = "rtmp://in." + name() + "/app/",
                             .stream_key = "key-" + name(), .watch_url = "https://watch/" + name()};
    };
    // The check passes by default; verified counts calls so a test can prove a platform was not
    // asked.
    std::function<BroadcastCheck()> verify = [] { return BroadcastCheck{.ok = true, .status = "ждёт потока"}; };
    int verified = 0;

    BroadcastInfo create_broadcast(const std::string&, std::chrono::local_seconds, const std::string&,
                                   const std::optional<std::filesystem::path>&) override {
        return create();
    }
    void stop_broadcast(const std::string&) override {}
    BroadcastCheck verify_broadcast(const std::string&) override {
        ++verified;
        return verify();
    }
};

// Adds the Preparer side, records the auto_stop flag it received and then makes the broadcast the
// way Stub does.
class StubPreparer : public Stub, public platforms::Preparer {
public:
    using Stub::Stub;
    std::optional<bool> auto_stop_seen;
    BroadcastInfo prepare_broadcast(const std::string& t, std::chrono::local_seconds w, const std::string& d,
                                    const std::optional<std::filesystem::path>& c, bool auto_stop) override {
        auto_stop_seen = auto_stop;
        return create_broadcast(t, w, d, c);
    }
};

TEST(Streamer, OneFailureNeverStopsTheOthersAndOnlyConfirmedKeysReachTheRelay) {
    auto yt = std::make_shared<Stub>("youtube");
    auto rt = std::make_shared<Stub>("rutube");
    auto vk = std::make_shared<Stub>("vk");
    // The message is padded with blanks to show that it is trimmed.
    rt->create = []() -> BroadcastInfo { throw net::Error(net::Failure::timeout, "  Operation timed out  "); };
    vk->verify = [] { return BroadcastCheck{.ok = false}; };
    // The map is given in another order; the parts come out as YouTube, RUTUBE, VK.
    auto result = create_stream({{"vk", vk}, {"rutube", rt}, {"youtube", yt}}, "Служение", WHEN);

    ASSERT_EQ(result.parts.size(), 3u);
    EXPECT_EQ(result.parts[0].platform, "youtube");
    EXPECT_EQ(result.ok_count(), 1);
    EXPECT_EQ(result.parts[1].error, "Operation timed out");
    // A refused check keeps the watch link but clears the key, so vk does not count as created and
    // gets a stock error.
    EXPECT_EQ(result.parts[2].error, "площадка не подтвердила эфир");
    EXPECT_EQ(result.parts[2].watch_url, "https://watch/vk");
    EXPECT_TRUE(result.parts[2].stream_key.empty());
    // push_url is the ingest address with the key joined on.
    EXPECT_EQ(result.parts[0].push_url, "rtmp://in.youtube/app/key-youtube");
    using Targets = std::map<std::string, std::pair<std::string, std::string>>;
    EXPECT_EQ(result.relay_targets(), (Targets{{"youtube", {"rtmp://in.youtube/app/", "key-youtube"}}}));
    EXPECT_EQ(result.message(),
              "🎬 Эфир «Служение»\nСоздан на 1 из 3 площадок.\n▶️ YouTube: https://watch/youtube  — ждёт потока\n"
              "🟣 RUTUBE: ⚠️ не создан — Operation timed out\n🔵 VK: ⚠️ не создан — площадка не подтвердила эфир");
}

TEST(Streamer, ErrorTextsAreTrimmedNamedWhenEmptyAndCutTo140Characters) {
    auto rt = std::make_shared<Stub>("rutube");
    // A message of blanks only: the part's error falls back to the exception's type name.
    rt->create = []() -> BroadcastInfo { throw platforms::RutubeAuthError("   "); };
    EXPECT_EQ(create_stream({{"rutube", rt}}, "x", WHEN).parts[0].error, "RutubeAuthError");
    std::string zhe;
    for (int i = 0; i < 100; ++i) zhe += "ж";
    // 100 one-byte letters then 100 two-byte ones, 300 bytes: the 140-character cut counts
    // characters, keeping 180 bytes.
    rt->create = [&]() -> BroadcastInfo { throw platforms::PlatformError(std::string(100, 'a') + zhe); };
    std::string expected = std::string(100, 'a') + zhe.substr(0, 80);  // 40 two-byte letters
    EXPECT_EQ(create_stream({{"rutube", rt}}, "x", WHEN).parts[0].error, expected);
}

TEST(Streamer, AFailedCheckStillCountsTheBroadcastAsCreated) {
    auto yt = std::make_shared<Stub>("youtube");
    // A throwing check does not undo the creation: the part stays ok and its key reaches the
    // relay.
    yt->verify = []() -> BroadcastCheck { throw std::runtime_error("boom"); };
    // "other" points at the same stub but is not in the platform order, so it is never visited.
    auto result = create_stream({{"youtube", yt}, {"other", yt}}, "x", WHEN);
    ASSERT_EQ(result.parts.size(), 1u) << "names outside the order are not visited";
    EXPECT_TRUE(result.parts[0].ok);
    EXPECT_EQ(result.parts[0].status, "создан (проверить не удалось)");
    EXPECT_EQ(result.relay_targets().size(), 1u);

    // An empty map still yields the message header, with zero of zero.
    auto empty = create_stream({}, "x", WHEN);
    EXPECT_EQ(empty.ok_count(), 0);
    EXPECT_EQ(empty.message(), "🎬 Эфир «x»\nСоздан на 0 из 0 площадок.");
}

TEST(Streamer, AdvanceFormHoldsEveryPartWithoutKeys) {
    auto yt = std::make_shared<StubPreparer>("youtube");
    auto rt = std::make_shared<StubPreparer>("rutube");
    auto vk = std::make_shared<StubPreparer>("vk");
    auto other = std::make_shared<Stub>("youtube");
    rt->verify = []() -> BroadcastCheck { throw std::runtime_error("boom"); };
    // Called with an empty string, no path, the default order and auto_stop false.
    auto result = prepare_stream({{"youtube", yt}, {"rutube", rt}, {"vk", vk}}, "Потом", WHEN, "", std::nullopt,
                                 DEFAULT_ORDER, false);
    EXPECT_EQ(yt->auto_stop_seen, false);
    // RUTUBE's preparer sees true though false was passed.
    EXPECT_EQ(rt->auto_stop_seen, true) << "auto_stop is YouTube's alone";
    EXPECT_EQ(vk->verified, 0) << "VK is not asked in the advance form";
    ASSERT_EQ(result.parts.size(), 3u);
    // In the advance form every part is held with no key or push URL, while the ingest address is
    // kept; relay_targets is empty.
    for (const auto& p : result.parts) {
        EXPECT_TRUE(p.ok && p.held) << p.platform;
        EXPECT_TRUE(p.stream_key.empty() && p.push_url.empty()) << p.platform;
    }
    EXPECT_EQ(result.parts[0].rtmp_url, "rtmp://in.youtube/app/");
    EXPECT_EQ(result.parts[0].status, "готов, подключу к потоку к началу части");
    EXPECT_EQ(result.parts[1].status, "готов, подключу к потоку к началу части (проверить не удалось)");
    EXPECT_TRUE(result.relay_targets().empty());

    // other is a plain Stub, not a Preparer: it is held with nothing made yet, and its status says
    // the broadcast will be made when the part starts.
    auto later = prepare_stream({{"youtube", other}}, "Потом", WHEN);
    EXPECT_TRUE(later.parts[0].ok && later.parts[0].held);
    EXPECT_EQ(later.parts[0].status, "заведу к началу части");

    // A refused check in the advance form leaves the part held but not ok, keeping the broadcast
    // id and taking the check's detail as the error.
    yt->verify = [] { return BroadcastCheck{.ok = false, .detail = "эфира с таким id на канале нет"}; };
    auto refused = prepare_stream({{"youtube", yt}}, "Потом", WHEN);
    EXPECT_FALSE(refused.parts[0].ok);
    EXPECT_TRUE(refused.parts[0].held);
    EXPECT_EQ(refused.parts[0].broadcast_id, "id-youtube");
    EXPECT_EQ(refused.parts[0].error, "эфира с таким id на канале нет");
}

// The three real clients against the three fakes, with RUTUBE's login refused.
TEST(StreamerAgainstFakes, CreatesOnEveryPlatformThatAcceptsAndReportsTheOne) {
    testing::FakeYouTube youtube;
    testing::FakeRutube rutube;
    testing::FakeVk vk;
    youtube.start();
    rutube.start();
    vk.start();
    testing::ClientFixture fx;
    auto context = fx.context({&youtube, &rutube, &vk});
    // A persistent YouTube stream is stored as the configured stream id; the broadcast must reuse
    // it, and the relay gets that stream's key.
    auto persistent = youtube.add_stream("Постоянный");
    fx.config->set_value(secrets::YT_STREAM_ID, persistent);
    fx.config->yt_token_file()->write_text(youtube.token_record(true).dump());
    fx.config->rutube_cookies_file()->write_text(rutube.login(10 * 86400).dump());
    fx.config->set_value(secrets::VK_ACCESS_TOKEN, testing::FakeVk::TOKEN);
    fx.config->set_value(secrets::VK_GROUP_ID, "123");
    fx.config->set_value(secrets::VK_MODE, "token");
    // RUTUBE answers 401 to the stream-creation call, which the client reports as an outdated
    // login.
    rutube.script({.method = "POST", .path_prefix = "/api/v2/video/create/stream/", .status = 401,
                   .body = R"({"detail":"Authentication credentials were not provided."})"});

    PlatformMap map = {{"youtube", std::make_shared<platforms::YouTube>(context)},
                       {"rutube", std::make_shared<platforms::Rutube>(context)},
                       {"vk", std::make_shared<platforms::Vk>(context)}};
    auto result = create_stream(map, "Воскресное служение", WHEN);

    ASSERT_EQ(result.parts.size(), 3u);
    std::string yt_id = result.parts[0].broadcast_id;
    EXPECT_EQ(result.message(), "🎬 Эфир «Воскресное служение»\nСоздан на 2 из 3 площадок.\n"
                                "▶️ YouTube: https://www.youtube.com/watch?v=" + yt_id + "  — готов, ждёт потока\n"
                                "🟣 RUTUBE: ⚠️ не создан — RUTUBE не пускает бота (ответ 401): вход устарел\n"
                                "🔵 VK: https://vk.com/video-123_456239017  — ждёт потока");
    using Targets = std::map<std::string, std::pair<std::string, std::string>>;
    EXPECT_EQ(result.relay_targets(),
              (Targets{{"youtube", {"rtmp://a.rtmp.youtube.com/live2", youtube.stream_key(persistent)}},
                       {"vk", {testing::FakeVk::INGEST, "vk-live-key"}}}));
    EXPECT_EQ(result.parts[0].stream_id, persistent);
    // The stored token leads to exactly one refresh during the run.
    EXPECT_EQ(youtube.refreshes(), 1);
}

}  // namespace
}  // namespace lumar::broadcast
