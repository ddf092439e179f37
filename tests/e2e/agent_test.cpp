// The agent program as people start it: one copy per home folder, a second copy gives
// way, a killed copy leaves no lock behind, and it ends quietly on request.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "agent/base/files.hpp"
#include "agent/os/process.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string OWN_KEY = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw1";
// Loopback addresses where nothing listens.
const std::string NOWHERE_HTTP = "http://127.0.0.1:9";
const std::string NOWHERE_HTTPS = "https://127.0.0.1:9";

class AgentProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The page opens in a "browser" that only writes the address down, never a real one.
        fs::create_directories(dir_ / "bin");
        std::ofstream(dir_ / "bin" / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
        fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    }
    os::Child start(std::vector<std::pair<std::string, std::string>> env = {}) {
        const char* path = std::getenv("PATH");
        env.emplace_back("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.emplace_back("LUMAR_HOME", home().string());
        env.emplace_back("LUMAR_RUN", (dir_ / "run").string());
        env.emplace_back("LUMAR_BOT_TOKEN", OWN_KEY);
        // Telegram and the service's server are nowhere: nothing leaves this machine.
        env.emplace_back("LUMAR_TG_API", NOWHERE_HTTP);
        env.emplace_back("LUMAR_SERVER", NOWHERE_HTTPS);
        return os::spawn({.argv = {testing::built_program("agent").string()}, .env = env});
    }
    fs::path home() const { return dir_ / "home"; }
    std::string log() const { return files::read(home() / "agent.log").value_or(""); }
    std::size_t count(const std::string& fragment) const {
        std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
        return n;
    }
    bool started(std::size_t copies = 1) {
        return testing::wait_for([&] { return count("запущен, домашняя папка") >= copies; }, 5s);
    }
    void TearDown() override { os::stop_all(os::live_children(), 2s); }

    testing::TempDir dir_;
};

TEST_F(AgentProgram, SecondCopyGivesWayAndTheFirstShowsItsPage) {
    auto first = start();
    ASSERT_TRUE(started());
    EXPECT_EQ(count("открываю страницу настройки"), 0u);

    auto second = start();
    ASSERT_TRUE(second.wait_for(2s)) << "the second copy did not leave";
    EXPECT_EQ(second.exit_code(), 0);
    EXPECT_EQ(count("программа уже запущена на этом компьютере: вторая копия выходит"), 1u);
    EXPECT_TRUE(testing::wait_for([&] { return count("открываю страницу настройки") == 1; }, 2500ms));
    EXPECT_TRUE(first.running());

    // Two quick second starts: the page opens once or twice, the first copy lives on.
    start().wait_for(2s);
    start().wait_for(2s);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(first.running());
    EXPECT_GE(count("открываю страницу настройки"), 2u);
}

TEST_F(AgentProgram, KilledCopyLeavesNoLockAndNoStaleRequestOpensThePage) {
    auto first = start();
    ASSERT_TRUE(started());
    first.kill();
    ASSERT_TRUE(first.wait_for(2s));
    // A request left on disk while no agent ran.
    std::ofstream(home() / "show-settings") << "1";

    auto next = start();
    ASSERT_TRUE(started(2)) << "the next start did not get the lock";
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(next.running());
    EXPECT_EQ(count("открываю страницу настройки"), 0u);
}

TEST_F(AgentProgram, LockFileThatCannotBeOpenedIsNoSecondCopy) {
    // A folder where the lock file should be: the agent says so and ends as a crash.
    fs::create_directories(home() / "agent.lock");
    auto agent = start();
    ASSERT_TRUE(agent.wait_for(5s));
    EXPECT_EQ(agent.exit_code(), 1);
    EXPECT_EQ(count("программа уже запущена"), 0u) << log();
    EXPECT_EQ(count("файл замка " + (home() / "agent.lock").string() + " не открылся: Is a directory"), 1u) << log();
}

TEST_F(AgentProgram, EndsQuietlyOnSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        auto agent = start();
        ASSERT_TRUE(testing::wait_for([&] { return fs::exists(home() / "agent.log"); }, 5s));
        std::this_thread::sleep_for(300ms);
        ::kill(agent.pid(), sig);
        ASSERT_TRUE(agent.wait_for(5s));
        EXPECT_EQ(agent.exit_code(), 0) << "signal " << sig;
    }
    EXPECT_EQ(count("агент упал"), 0u);
}

// Process ids of the direct children of `pid`, from every thread's list.
std::vector<int> children_of(int pid) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream list(task.path() / "children");
        for (int child; list >> child;) out.push_back(child);
    }
    return out;
}

TEST_F(AgentProgram, NoChildOutlivesTheAgent) {
    // The relay's receiver is the child here; the agent runs it on its fixed local ports.
    std::vector<std::pair<std::string, std::string>> relay_env{
        {"LUMAR_MEDIAMTX", testing::built_program("lumar-receiver").string()}, {"LUMAR_FFMPEG", "ffmpeg"}};
    for (int sig : {SIGTERM, SIGKILL}) {
        auto agent = start(relay_env);
        std::vector<int> children;
        ASSERT_TRUE(testing::wait_for([&] { return !(children = children_of(agent.pid())).empty(); }, 10s))
            << "the relay did not start its receiver";
        ::kill(agent.pid(), sig);
        ASSERT_TRUE(agent.wait_for(10s));
        if (sig == SIGTERM) {
            EXPECT_EQ(agent.exit_code(), 0);
        }
        for (int child : children) {
            EXPECT_TRUE(testing::wait_for([&] { return ::kill(child, 0) != 0; }, 5s)) << "child " << child << " lives on";
        }
    }
}

TEST_F(AgentProgram, SelftestBesideARunningAgentTouchesNothing) {
    auto agent = start();
    ASSERT_TRUE(started());
    // Let the running copy finish its own start-up lines first.
    auto before = fs::file_size(home() / "agent.log");
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(200ms);
        auto now = fs::file_size(home() / "agent.log");
        if (now == before) break;
        before = now;
    }
    auto r = os::run({.argv = {testing::built_program("agent").string(), "--selftest"},
                      .env = {{"LUMAR_HOME", home().string()}, {"LUMAR_RUN", (dir_ / "run").string()}}},
                     10s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(fs::file_size(home() / "agent.log"), before);
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentProgram, MalformedKeyWaitsWithThePageInsteadOfRunning) {
    auto agent = start({{"LUMAR_BOT_TOKEN", "not a key"}});
    EXPECT_TRUE(testing::wait_for([&] { return count("ключ бота в настройках не похож на ключ — жду новый") == 1; }, 5s));
    EXPECT_TRUE(testing::wait_for([&] { return count("открываю страницу настройки") == 1; }, 3s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentProgram, BotKeyNeverReachesTheLog) {
    // The shape rule alone must catch a key we log by accident; the start-up line
    // carries the home folder, which here contains the key.
    auto keyed_home = dir_ / ("home-" + OWN_KEY.substr(0, 9) + "%3A" + OWN_KEY.substr(10));
    auto agent = os::spawn({.argv = {testing::built_program("agent").string()},
                            .env = {{"LUMAR_HOME", keyed_home.string()},
                                    {"LUMAR_RUN", (dir_ / "run").string()},
                                    {"LUMAR_BOT_TOKEN", OWN_KEY},
                                    {"LUMAR_TG_API", NOWHERE_HTTP},
                                    {"LUMAR_SERVER", NOWHERE_HTTPS}}});
    ASSERT_TRUE(testing::wait_for([&] { return files::read(keyed_home / "agent.log").value_or("").find("запущен") != std::string::npos; }, 5s));
    std::string text = files::read(keyed_home / "agent.log").value();
    EXPECT_EQ(text.find(OWN_KEY.substr(10)), std::string::npos) << text;
    EXPECT_NE(text.find("home-123456789:***"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumar
