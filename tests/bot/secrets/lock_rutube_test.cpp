// RUTUBE right after the phone lock opens: a login near its end is renewed at once and
// the new pair is kept under the lock; a renewal the Studio refuses is told to the owner
// in one message only when the login had already run out, and RUTUBE's own calls for
// the owner made during it are dropped. Against the RUTUBE fake, with the phone's key
// handed to the lock's transitions as its page would.
#include "agent/bot/secrets/lock_rutube.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/lock_switch.hpp"
#include "agent/secrets/crypto.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/platforms/fake_rutube.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;

// The shared-mode bot with RUTUBE bound to the fake, its login `left` seconds long, and
// RUTUBE's words for the owner recorded where start-up sends them.
struct RutubeLock : BotWorld {
    explicit RutubeLock(long long left) : BotWorld(false) {
        rutube.start();
        pair();
        ctx.agent.reset();
        net::ClientOptions names;
        names.ca_file = testing::platform_ca().ca_file();
        rutube.map_into(names);
        app::AgentOptions options{.http = std::make_shared<net::Client>(names), .run_dir = dir / "run"};
        options.rutube.notify = [this](const std::string& text) {
            if (ctx.rutube_notify) ctx.rutube_notify(text);
        };
        ctx.agent = std::make_unique<app::Agent>(ctx.home, options);
        login = rutube.login(left);
        ctx.agent->vault().put("rutube", {{"cookies", login}});
        ctx.agent->refresh();
        ctx.rutube_notify = [this](const std::string& text) {
            std::lock_guard hold(mutex);
            words.push_back(text);
        };
        lock_wire_rutube(*env);
    }

    // The phone's page hands the lock its key: switching on, then opening.
    std::string switch_with(bool enable) {
        LockOutcome outcome;
        link.run([&]() -> awaitable<void> {
            auto key = phone;
            if (enable) {
                outcome = co_await lock_enable(*env, std::move(key));
            } else {
                outcome = co_await lock_open(*env, std::move(key));
            }
        });
        return outcome.text;
    }

    std::size_t said(const std::string& text) {
        std::size_t n = 0;
        for (const auto& s : sent()) n += s.text.find(text) != std::string::npos;
        return n;
    }

    std::vector<std::string> heard() {
        std::lock_guard hold(mutex);
        return words;
    }

    testing::FakeRutube rutube;
    secrets::SecretBytes phone{secrets::random_bytes(32)};
    json login;
    std::mutex mutex;
    std::vector<std::string> words;
};

TEST(LockRutube, RenewedRightAfterOpeningAndToldOnlyWhenTheLoginIsGone) {
    struct Case {
        const char* name;
        long long left;
        bool spent;  // the Studio has since handed out another pair, so this one is refused
        bool renewed;
        bool told;
    };
    const Case cases[] = {
        {"due", 2 * 86400, false, true, false},
        {"not due", 10 * 86400, false, false, false},
        {"due and refused", 2 * 86400, true, false, false},
        {"gone and refused", -600, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RutubeLock w(c.left);
        testing::LogCapture log;
        ASSERT_EQ(w.switch_with(true), LOCK_ON_TEXT);
        if (c.spent) w.rutube.login(10 * 86400);
        std::string before = w.rutube.refresh_token();

        EXPECT_EQ(w.switch_with(false).rfind("🔓 Открыто до", 0), 0u);
        json cookies = w.ctx.agent->vault().get("rutube").value_or(json::object()).value("cookies", json::object());
        if (c.renewed) {
            EXPECT_NE(w.rutube.refresh_token(), before);
            EXPECT_EQ(cookies.value("refreshToken", ""), w.rutube.refresh_token()) << "the new pair is not kept";
        } else {
            EXPECT_EQ(w.rutube.refresh_token(), before);
            EXPECT_EQ(cookies.value("refreshToken", ""), w.login.value("refreshToken", ""));
        }
        EXPECT_EQ(w.said(LOCK_RT_FORGOT), c.told ? 1u : 0u);
        EXPECT_EQ(w.sent().size(), c.told ? 1u : 0u) << "one message at most";
        EXPECT_EQ(log.contains("RUTUBE: вход после открытия не обновился"), c.spent);
        EXPECT_EQ(w.heard(), std::vector<std::string>{}) << "RUTUBE's own call reached the owner";
        EXPECT_TRUE(lock_opened(*w.env));
    }
}

}  // namespace
}  // namespace lumar::bot
