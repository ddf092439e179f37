// The settings page's way into the bot, called from a thread of its own as the page's
// server does: values typed on the page and their refusals, the Google sign-in opened
// from the page (its address, the same one again, a busy port), a platform's stream
// stopped and let go, and the church's own image-service key. The Google catcher's port
// is fixed, so these cases run one at a time.
#include "agent/bot/page/page_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "agent/base/errors.hpp"
#include "agent/bot/connect/page_words.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/connect/rt_texts.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/connect/youtube_texts.hpp"
#include "agent/bot/page/page_hold.hpp"
#include "agent/bot/page/page_texts.hpp"
#include "agent/covers/cover_tool.hpp"
#include "agent/secrets/crypto.hpp"
#include "tests/bot/connect_world.hpp"
#include "tests/bot/idle_relay.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::FakeYouTube;
using namespace std::chrono_literals;

// What the page gets: its note and address, or the text of a refusal for people, or
// "failed" for any other failure.
struct Answer {
    // Note and url come from a successful reply; refused holds the text of a UserError; failed
    // marks any other std::exception.
    std::string note;
    std::string url;
    std::string refused;
    bool failed = false;
};

// Runs a page call and turns its outcome into an Answer instead of letting it throw. The UserError
// clause comes first so a refusal keeps its text. An exception that is not a std::exception
// escapes and is rethrown later by the future's get().
Answer page_call(std::function<PageReply()> call) {
    Answer out;
    try {
        auto reply = call();
        out.note = reply.note;
        out.url = reply.url;
    } catch (const UserError& e) {
        out.refused = e.what();
    } catch (const std::exception&) {
        out.failed = true;
    }
    return out;
}

// Connect world switched to shared mode, with every address the bot asks to open recorded instead
// of opened.
struct PageWorld : testing::ConnectWorld {
    PageWorld() {
        ctx.own_bot = false;  // shared mode: the page's steps are there
        // Called from the page's thread while the test reads from its own, so the list is guarded
        // by the mutex.
        ctx.open_address = [this](const std::string& url) {
            std::lock_guard hold(mutex);
            opened.push_back(url);
        };
    }
    // Stops the sign-in catcher, then runs the loop for up to 1.5 s so its last message can arrive
    // before the loop is destroyed.
    ~PageWorld() {
        // A sign-in's last word goes to this loop: let it arrive before the loop is gone.
        yt_stop_listening();
        // The loop has already returned from an earlier run, so it must be restarted before
        // run_for does any work.
        link.io.restart();
        link.io.run_for(1500ms);
    }

    // Calls the page's entry on a thread of its own while the event loop runs.
    Answer from_page(std::function<PageReply()> call, std::chrono::seconds limit = 40s) {
        // The page call runs on its own thread, as the page's server calls it, while this thread
        // runs the event loop that the bot's side needs.
        std::future<Answer> answer = std::async(std::launch::async, page_call, std::move(call));
        // Polls every 20 ms until the call finishes or the limit passes. The loop's own timeout is
        // 10 s longer, so the polling ends first.
        link.run(
            [&]() -> awaitable<void> {
                auto end = std::chrono::steady_clock::now() + limit;
                while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
                    co_await sleep_for(20ms);
                }
            },
            limit + 10s);
        // Waits for the call if the limit ran out first, and rethrows anything page_call let
        // escape.
        return answer.get();
    }
    Answer keys(const std::string& kind, PageFields fields) {
        return from_page([this, kind, fields] { return keys_from_page(*env, kind, fields); });
    }
    Answer connect(const std::string& name) {
        return from_page([this, name] { return connect_from_page(*env, name); });
    }
    std::vector<std::string> browser() {
        std::lock_guard hold(mutex);
        return opened;
    }
    // The page's word, read on the loop as the status map reads it.
    std::string word(const std::string& name) {
        std::string out;
        link.run([&]() -> awaitable<void> {
            out = page_word(*env, name);
            co_return;
        });
        return out;
    }

    std::mutex mutex;
    std::vector<std::string> opened;
};

// Each refusal in the table must store nothing and send no chat message. Once a community is
// stored, the same key is accepted and the record keeps that community.
TEST(PageKeys, VkValuesAreRefusedUntilACommunityIsKnownAndThenConnect) {
    PageWorld w;
    const std::string url = "rtmp://ovsu.okcdn.ru/input";
    const std::string key = "123456_789012_abcDEF";
    struct Case {
        const char* kind;
        PageFields fields;
        const char* refused;
    } refusals[] = {
        {"vk_key", {{"url", url}, {"key", key}}, KEYS_NEED_GROUP},
        {"vk_key", {{"key", "no"}}, KEYS_BAD_VK},
        {"vk_group", {{"group", "   "}}, KEYS_BAD_GROUP},
        {"vk_group", {{"group", "https://vk.com/id12345"}}, KEYS_BAD_GROUP},
        {"rtmp_out", {{"url", url}}, KEYS_KIND_NOT_HERE},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.kind);
        auto answer = w.keys(c.kind, c.fields);
        EXPECT_EQ(answer.refused, c.refused);
        EXPECT_TRUE(w.record("vk").is_null()) << "nothing stored";
    }
    EXPECT_TRUE(w.sent().empty()) << "a refusal is the page's alone";

    // Stores the community directly, so the following key has a group to go with.
    w.store("vk", {{"mode", "miniapp"}, {"group_id", "123"}});
    auto answer = w.keys("vk_key", {{"url", url}, {"key", key}});
    EXPECT_EQ(answer.note, KEYS_VK_OK) << answer.refused;
    json record = w.record("vk");
    EXPECT_EQ(record["stream_key"], key);
    EXPECT_EQ(record["group_id"], "123") << "the stored community goes with the key";
    EXPECT_EQ(record["mode"], "dress");
    ASSERT_FALSE(w.sent().empty());
    EXPECT_EQ(w.sent().back().chat, OWNER) << "the details go to the owner's chat";
    // The owner's chat hears about the connection, but the key itself never appears in the visible
    // text.
    EXPECT_EQ(w.sent().back().visible().find(key), std::string::npos);
}

// With the lock on, every key kind and every connect is refused with the same text, and nothing is
// written: no VK record, no Google file, no image key, no RUTUBE sign-in.
TEST(PageKeys, WhileLockedNothingIsTakenOrOpened) {
    PageWorld w;
    // Turns the lock on with a 32-byte key and a fingerprint; the next line checks that it took
    // hold.
    w.ctx.agent->lock().enable(secrets::SecretBytes(std::string(32, 'K')), "fp");
    ASSERT_TRUE(w.ctx.agent->lock().locked());
    struct Case {
        const char* kind;
        PageFields fields;
    } cases[] = {
        {"vk_group", {{"group", "https://vk.com/club123"}}},
        {"google_app", {{"file", FakeYouTube::desktop_file()}}},
        {"image_key", {{"key", "a1b2c3d4e5f60718293a4b5c6d7e8f90"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(w.keys(c.kind, c.fields).refused, LOCK_KEYS_NO);
    }
    EXPECT_EQ(w.connect("rutube").refused, LOCK_KEYS_NO);
    EXPECT_EQ(w.connect("youtube").refused, LOCK_KEYS_NO);
    EXPECT_TRUE(w.record("vk").is_null());
    EXPECT_FALSE(std::filesystem::exists(w.ctx.home / YT_SECRET));
    EXPECT_FALSE(covers::has_key(w.ctx.agent->vault()));
    EXPECT_FALSE(rt_login_running(*w.env));
}

// With every Telegram send refused, the page still hears success and the stored mode stays as it
// was.
TEST(PageKeys, TelegramDownChangesNothingThePageHears) {
    PageWorld w;
    w.store("vk", {{"mode", "miniapp"}, {"group_id", "123"}});
    // Every send to Telegram is turned away for a long while.
    w.telegram.flood(1000, 3600);
    auto answer = w.keys("vk_group", {{"group", "https://vk.com/club123"}});
    EXPECT_EQ(answer.note, KEYS_VK_GROUP_OK) << answer.refused;
    EXPECT_EQ(w.record("vk")["mode"], "miniapp");
}

// A web-type Google file is refused, and a connect with no file asks for one. A desktop file
// starts the sign-in within PAGE_YT_WAIT and opens its address once; a second connect reopens that
// same address.
TEST(PageKeys, AGoogleFileOpensTheSignInAndAPressWhileItRunsReopensIt) {
    PageWorld w;
    auto web = w.keys("google_app", {{"file", R"({"web":{"client_id":"x.apps.googleusercontent.com","client_secret":"s"}})"}});
    EXPECT_EQ(web.refused, PAGE_YT_WEB);
    EXPECT_EQ(w.connect("youtube").refused, PAGE_YT_NEED_FILE);

    auto started = std::chrono::steady_clock::now();
    // An extra empty field next to the file does not get in the way.
    auto answer = w.keys("google_app", {{"empty", ""}, {"file", FakeYouTube::desktop_file()}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, PAGE_YT_WAIT);
    EXPECT_EQ(answer.note, KEYS_YT_OK) << answer.refused;
    ASSERT_EQ(answer.url.rfind("https://accounts.google.com/", 0), 0u) << answer.url;
    EXPECT_TRUE(std::ifstream(w.ctx.home / YT_SECRET).good());
    EXPECT_TRUE(yt_login_running());
    EXPECT_EQ(w.browser(), std::vector<std::string>{answer.url});

    auto again = w.connect("youtube");
    EXPECT_EQ(again.note, PAGE_YT_OPENED);
    EXPECT_EQ(again.url, answer.url) << "the same sign-in, not a second one";
    EXPECT_EQ(w.browser(), (std::vector<std::string>{answer.url, answer.url}));
    // VK cannot be connected from the page with a button; it takes its keys instead.
    EXPECT_EQ(w.connect("vk").refused, CONNECT_NOT_HERE);
}

// While another socket holds the catcher's port, connecting gives the bot's busy text, opens no
// browser, and leaves the busy word for the page.
TEST(PageKeys, ABusyCatcherPortGivesTheBotsOwnWords) {
    PageWorld w;
    testing::PortHolder holder(YT_PORT);
    ASSERT_TRUE(holder.holding());
    // A valid desktop file is already in place, so the busy port is the only obstacle.
    std::ofstream(w.ctx.home / YT_SECRET) << FakeYouTube::desktop_file();

    auto answer = w.connect("youtube");
    EXPECT_EQ(answer.refused, YT_BUSY_SHARED);
    EXPECT_TRUE(answer.url.empty());
    EXPECT_TRUE(w.browser().empty()) << "no browser for a sign-in nobody can catch";
    EXPECT_EQ(w.word("youtube"), PAGE_YT_BUSY);
}

// The capture starts before the world, so everything the world logs is captured.
TEST(PageKeys, TheImageKeyIsStoredForTheCoversAndNeverLogged) {
    testing::LogCapture log;
    PageWorld w;
    const std::string key = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    EXPECT_EQ(w.keys("image_key", {{"key", "short"}}).refused, IMAGE_KEY_BAD);
    EXPECT_FALSE(covers::has_key(w.ctx.agent->vault()));

    // Spaces and the trailing newline are trimmed; the stored key equals the bare value.
    auto answer = w.keys("image_key", {{"key", "  " + key + "\n"}});
    EXPECT_EQ(answer.note, IMAGE_KEY_OK);
    EXPECT_EQ(covers::own_key(w.ctx.agent->vault()), key);
    EXPECT_FALSE(log.contains(key));
    for (const auto& said : w.sent()) EXPECT_EQ(said.text.find(key), std::string::npos);
}

// A second press while the RUTUBE window is still starting answers already-open and opens nothing
// new. Once the window ends, the page gets a word about how it ended.
TEST(PageConnect, RutubePressedTwiceOpensOneWindowAndItsEndIsThePagesWord) {
    PageWorld w;
    // A browser that never opens a debugging port and soon goes away: the window fails to
    // start, which takes long enough for a second press to find it running.
    auto browser = w.dir / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nexec sleep 3\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ::setenv("LUMAR_BROWSER", browser.c_str(), 1);
    // A word from an earlier attempt; starting a new attempt must remove it.
    w.env->page_said["rutube"] = "слово прошлого входа";

    EXPECT_EQ(w.connect("rutube").note, PAGE_RT_OPENED);
    EXPECT_EQ(w.env->page_said.count("rutube"), 0u) << "a new attempt forgets the old word";
    EXPECT_EQ(w.connect("rutube").note, PAGE_RT_ALREADY);
    // Runs the loop for up to 90 s until the sign-in stops, with a 100 s outer timeout.
    w.link.run(
        [&]() -> awaitable<void> {
            auto end = std::chrono::steady_clock::now() + 90s;
            while (rt_login_running(*w.env) && std::chrono::steady_clock::now() < end) co_await sleep_for(100ms);
        },
        100s);
    ::unsetenv("LUMAR_BROWSER");
    EXPECT_FALSE(rt_login_running(*w.env));
    int opening = 0;
    // Counts the opening messages in the chat: exactly one means one window.
    for (const auto& said : w.sent()) opening += said.text == RT_OPENING;
    EXPECT_EQ(opening, 1) << "one window";
    EXPECT_FALSE(w.word("rutube").empty()) << "the page hears how the window ended";
}

// A relay with one stream and the three platforms' targets; holds as the relay keeps them.
class HoldRelay final : public testing::IdleRelay {
public:
    // Reads an atomic flag that the test flips from outside.
    bool is_live() override { return live; }
    // Only YouTube and VK have targets, so a hold on RUTUBE finds no stream.
    std::vector<relay::Target> list_targets() const override {
        return {{"youtube", "rtmp://a.rtmp.youtube.com/live2", "k1"}, {"vk", "rtmp://vk.invalid/live", "k2"}};
    }
    bool hold(const std::string& name) override {
        std::lock_guard lock(mutex_);
        // True only for a name not already held, so a second hold reports already-held.
        return holds_.insert(name).second;
    }
    bool release(const std::string& name) override {
        std::lock_guard lock(mutex_);
        // True only if the name was held.
        return holds_.erase(name) > 0;
    }
    std::set<std::string> held() const override {
        std::lock_guard lock(mutex_);
        // Holds stay stored, but while the relay is not live none are reported.
        return live ? holds_ : std::set<std::string>{};
    }
    // Atomic so the test can change it while relay calls may run on another thread.
    std::atomic<bool> live{false};

private:
    mutable std::mutex mutex_;
    std::set<std::string> holds_;
};

// A page hold is refused with no relay set, for an unknown name, while not live, and for a
// platform with no target. Repeated stops or releases answer with already-held or already-running
// and tell the owner nothing, so the owner line gets exactly two messages.
TEST(PageHold, APlatformStopsUntilReleasedAndTheOwnerHears) {
    testing::BotWorld w;
    testing::OwnerLineRecord line;
    w.ctx.owner_line = &line;
    const auto& told = line.told;
    // Returns the refusal text, or an empty string when the call goes through.
    auto refused = [&](const std::string& name, bool stop) {
        try {
            hold_from_page(*w.env, name, stop);
        } catch (const UserError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // No relay has been put into the context yet.
    EXPECT_EQ(refused("youtube", true), HOLD_OFF);
    auto relay = std::make_shared<HoldRelay>();
    w.ctx.relay = relay;
    EXPECT_EQ(refused("twitch", true), HOLD_NOT_HERE);
    EXPECT_EQ(refused("youtube", true), HOLD_NOT_LIVE);

    relay->live = true;
    // RUTUBE is a known platform but has no target in this relay.
    EXPECT_EQ(refused("rutube", true), "На RUTUBE поток в этом эфире не идёт.");
    EXPECT_EQ(hold_from_page(*w.env, "youtube", true),
              "YouTube: поток остановлен. Остальные площадки идут как шли. Снова включит её «▶️ Запустить» или новый "
              "эфир на ней.");
    EXPECT_EQ(relay->held(), std::set<std::string>{"youtube"});
    // A second stop hits the insert that returns false.
    EXPECT_EQ(hold_from_page(*w.env, "youtube", true), "YouTube: поток на неё уже остановлен.");
    EXPECT_EQ(hold_from_page(*w.env, "youtube", false), "YouTube: поток снова идёт.");
    EXPECT_TRUE(relay->held().empty());
    EXPECT_EQ(hold_from_page(*w.env, "youtube", false), "YouTube: поток и так идёт.");
    // Only the first stop and the first release reach the owner, both marked as coming from the
    // settings page.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "⏸ YouTube: поток остановлен вручную со страницы настройки. Остальные площадки идут.",
                        "▶️ YouTube: поток снова идёт, запустили со страницы настройки."}));
}

}  // namespace
}  // namespace lumar::bot
