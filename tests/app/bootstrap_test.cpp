/*
 * Tests key_status over a stub platform and over YouTube backed by a fake token endpoint, and
 * statuses_of when locked. It also tests Agent built from a vault against fake YouTube, RUTUBE and
 * VK servers. The Agent checks cover the bound platform list, login statuses, channel data asked
 * once and written back to the vault, a refresh after a platform is removed, and keeping a renewed
 * RUTUBE login across a refresh or a restart.
 */
#include "agent/app/bootstrap.hpp"

#include <gtest/gtest.h>

#include "agent/app/key_status.hpp"
#include "agent/net/error.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/errors.hpp"
#include "agent/platforms/youtube.hpp"
#include "tests/platforms/client_fixture.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/platforms/fake_vk.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace lumar::app {
namespace {

using nlohmann::json;
using platforms::BroadcastInfo;

// Only session_left and check_alive call the settable functions. The other overrides give fixed
// answers, so each case varies just those two inputs.
class Probe : public platforms::Platform, public platforms::SessionKeeper, public platforms::AccessProbe {
public:
    explicit Probe(std::string name) : Platform(std::move(name)) {}
    std::function<std::optional<long long>()> left;
    std::function<bool()> alive;
    BroadcastInfo create_broadcast(const std::string&, std::chrono::local_seconds, const std::string&,
                                   const std::optional<std::filesystem::path>&) override {
        return {};
    }
    void stop_broadcast(const std::string&) override {}
    std::optional<long long> session_left() override { return left(); }
    bool refresh_session() override { return false; }
    bool session_alive() override { return false; }
    bool check_alive() override { return alive(); }
    bool token_alive() override { return false; }
};

// This yields a PlatformError with a DNS failure nested inside it. Its case expects "unknown", the
// same as a direct connect failure.
[[noreturn]] void dns_inside_another() {
    try {
        throw net::Error(net::Failure::dns, "Could not resolve host");
    } catch (...) {
        std::throw_with_nested(platforms::PlatformError("VK не ответил"));
    }
}

TEST(KeyStatus, EachRuleOverItsCases) {
    struct Case {
        const char* what;
        const char* name;
        std::function<std::optional<long long>()> left;
        std::function<bool()> alive;
        const char* status;
    };
    auto none = [] { return std::optional<long long>(); };
    auto yes = [] { return true; };
    // The first two RUTUBE cases sit either side of five days: 432000 s gives "ok" and 423360 s
    // gives "expiring". "no rule" uses a platform name with no rule and expects "unknown".
    std::vector<Case> cases = {
        {"rutube 5 days", "rutube", [] { return std::optional<long long>(432000); }, yes, "ok"},
        {"rutube 4.9 days", "rutube", [] { return std::optional<long long>(423360); }, yes, "expiring"},
        {"rutube 0 s", "rutube", [] { return std::optional<long long>(0); }, yes, "dead"},
        {"rutube unreadable", "rutube", none, yes, "unknown"},
        {"vk alive", "vk", none, yes, "ok"},
        {"vk refused", "vk", none, [] { return false; }, "dead"},
        {"vk busy", "vk", none, []() -> bool { throw net::Error(net::Failure::connect, "VK не ответил по существу"); }, "unknown"},
        {"dns nested", "vk", none, []() -> bool { dns_inside_another(); }, "unknown"},
        {"http 401", "vk", none, []() -> bool { throw net::status_error(401); }, "dead"},
        {"http 429", "vk", none, []() -> bool { throw net::status_error(429); }, "unknown"},
        {"other failure", "vk", none, []() -> bool { throw std::runtime_error("bad record"); }, "dead"},
        {"no rule", "odnoklassniki", none, yes, "unknown"},
    };
    for (const auto& c : cases) {
        // A fresh Probe per case, named from the case, so no function carries over between cases.
        Probe probe(c.name);
        probe.left = c.left;
        probe.alive = c.alive;
        EXPECT_EQ(key_status(c.name, probe), c.status) << c.what;
    }
}

TEST(KeyStatus, YouTubeIsJudgedByRenewingItsToken) {
    testing::FakeYouTube fake;
    fake.start();
    testing::ClientFixture fx;
    fx.config->yt_token_file()->write_text(fake.token_record(true).dump());
    platforms::YouTube youtube(fx.context({&fake}));
    // A 503 from the token endpoint expects "unknown", and a 401 invalid_client expects "dead".
    // The third call, with no new script, expects "ok".
    fake.script({.method = "POST", .path_prefix = "/token", .status = 503, .body = "{}"});
    EXPECT_EQ(key_status("youtube", youtube), "unknown");
    fake.script({.method = "POST", .path_prefix = "/token", .status = 401, .body = R"({"error":"invalid_client"})"});
    EXPECT_EQ(key_status("youtube", youtube), "dead");
    EXPECT_EQ(key_status("youtube", youtube), "ok");
    // After revoking, the token file is rewritten with a new record. Renewal is then refused,
    // which must read as "dead".
    fake.revoke();
    fx.config->yt_token_file()->write_text(fake.token_record(true).dump());
    EXPECT_EQ(key_status("youtube", youtube), "dead") << "invalid_grant is a refused login";
}

TEST(KeyStatus, LockedGivesLockedForEveryBoundPlatformOnly) {
    // No platform is probed here. When locked, each bound name maps to "locked".
    auto out = statuses_of(true, {"vk", "rutube"}, {});
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"vk", "locked"}, {"rutube", "locked"}}));
}

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        youtube.start();
        rutube.start();
        vk.start();
    }

    AgentOptions options() {
        net::ClientOptions net;
        // All three fakes are mapped into one client that trusts the test CA, and run_dir sits
        // under the temporary home.
        net.ca_file = testing::platform_ca().ca_file();
        youtube.map_into(net);
        rutube.map_into(net);
        vk.map_into(net);
        AgentOptions o;
        o.http = std::make_shared<net::Client>(net);
        o.run_dir = home / "run";
        return o;
    }

    testing::FakeYouTube youtube;
    testing::FakeRutube rutube;
    testing::FakeVk vk;
    testing::TempDir home;
};

TEST_F(AgentTest, BuildsAClientPerBoundPlatformAndRatesTheirLogins) {
    {
        secrets::Vault vault(home.path());
        vault.put("youtube", {{"token", youtube.token_record(false)}, {"stream_id", youtube.add_stream("p")}});
        // A three-day RUTUBE login is below the five-day line, so its status is "expiring".
        vault.put("rutube", {{"cookies", rutube.login(3 * 86400)}});
        vault.put("vk", {{"token", testing::FakeVk::TOKEN}, {"group_id", "hillchurch"}, {"mode", "token"}});
    }
    Agent agent(home.path(), options());
    EXPECT_EQ(agent.bound(), (std::vector<std::string>{"vk", "youtube", "rutube"}));
    EXPECT_EQ(agent.platforms().size(), 3u);
    EXPECT_EQ(agent.statuses(),
              (std::map<std::string, std::string>{{"youtube", "ok"}, {"rutube", "expiring"}, {"vk", "ok"}}));

    // A short community name is no channel id but a title once YouTube says nothing.
    EXPECT_EQ(agent.channels(), (std::map<std::string, std::string>{{"youtube", youtube.channel_id()}}));
    EXPECT_EQ(agent.title(), youtube.channel_title());
    EXPECT_EQ(agent.title(), youtube.channel_title());
    agent.channels();
    // channels() and title() are called four times in all, but only two channel requests reach the
    // fake. Later calls are answered from what was stored in the vault.
    EXPECT_EQ(youtube.count("GET", "/youtube/v3/channels"), 2) << "each answer is asked once and written back";
    auto stored = agent.vault().get("youtube");
    EXPECT_EQ((*stored)["channel_id"], youtube.channel_id());
    EXPECT_EQ((*stored)["channel_title"], youtube.channel_title());

    agent.vault().drop("youtube");
    agent.refresh();
    EXPECT_EQ(agent.bound(), (std::vector<std::string>{"vk", "rutube"}));
    // With YouTube dropped, the title falls back to the VK group_id.
    EXPECT_EQ(agent.title(), "hillchurch");
}

// RUTUBE spends the old pair as it renews, so a renewal kept only in the working file is
// lost to the next refresh (any setup, repair or stream choice) or the next start of the
// agent. What came into the vault after the renewal still wins: a new login, or the
// platform's removal.
TEST_F(AgentTest, ARenewedLoginOutlivesTheNextRefreshUnlessTheVaultChangedSince) {
    enum class Kept { renewed, fresh, none };
    struct Case {
        const char* what;
        std::function<void(Agent&)> after_renewal;
        bool restart;  // a new agent on the same folders instead of a refresh
        Kept kept;
    };
    json fresh;
    std::vector<Case> cases = {
        {"another platform set up",
         [](Agent& a) { a.vault().put("vk", {{"token", testing::FakeVk::TOKEN}, {"group_id", "42"}}); }, false,
         Kept::renewed},
        {"the agent started again", [](Agent&) {}, true, Kept::renewed},
        {"a new login stored", [&](Agent& a) { a.vault().put("rutube", {{"cookies", fresh = rutube.login(30 * 86400)}}); },
         false, Kept::fresh},
        {"rutube removed", [](Agent& a) { a.vault().drop("rutube"); }, false, Kept::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        json spent = rutube.login(3 * 86400);
        {
            secrets::Vault vault(dir.path());
            vault.put("rutube", {{"cookies", spent}});
        }
        AgentOptions o = options();
        o.run_dir = dir / "run";
        auto agent = std::make_unique<Agent>(dir.path(), o);
        auto* keeper = dynamic_cast<platforms::SessionKeeper*>(agent->platforms().at("rutube").get());
        ASSERT_TRUE(keeper->refresh_session());
        // The fake now holds a different refresh token, so the stored pair is spent and only the
        // renewed one works.
        ASSERT_NE(rutube.refresh_token(), spent["refreshToken"]) << "the renewal spent the stored pair";

        c.after_renewal(*agent);
        if (c.restart) {
            agent.reset();
            agent = std::make_unique<Agent>(dir.path(), o);
        } else {
            agent->refresh();
        }
        // Every case ends with one more refresh, so the outcome must survive more than one
        // refresh.
        agent->refresh();

        auto record = agent->vault().get("rutube");
        // Removing RUTUBE from the vault must also remove its working cookie file.
        if (c.kept == Kept::none) {
            EXPECT_FALSE(record);
            EXPECT_FALSE(agent->config().rutube_cookies_file()->exists());
            continue;
        }
        ASSERT_TRUE(record);
        // Only the newest refresh token renews: the vault must hold the live pair.
        std::string want = c.kept == Kept::fresh ? fresh["refreshToken"].get<std::string>() : rutube.refresh_token();
        EXPECT_EQ((*record)["cookies"]["refreshToken"], want);
        EXPECT_EQ(json::parse(agent->config().rutube_cookies_file()->read_text())["refreshToken"], want)
            << "the working file follows the vault";
    }
}

}  // namespace
}  // namespace lumar::app
