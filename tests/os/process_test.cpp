/*
 * Checks the process layer through run, which waits for a child under a time limit and returns its
 * exit code and output, and spawn, which returns a Child handle to poll, signal, wait on and stop
 * alone or in a batch. Most cases start the probe program with a command word and compare what it
 * prints about its own input, descriptors, environment or end. The last case kills a holder
 * process that owns one spawned child with SIGKILL and expects the child to go too.
 */
#include "agent/os/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <fstream>

#include "tests/support/fixtures.hpp"

namespace lumar::os {
namespace {

using namespace std::chrono_literals;

const std::string PROBE = CHILD_PROBE;
const std::string HOLDER = PROCESS_HOLDER;

bool pid_alive(int pid) { return ::kill(pid, 0) == 0; }

TEST(Process, ArgumentsReachTheChildLiterallyWithNoShell) {
    // If a shell took part, the semicolon, $(...) and backquotes would run commands or redirect;
    // printf must instead echo both arguments byte for byte around the bar.
    auto r = run({.argv = {"printf", "%s|%s", "a; echo pwned", "$(id) `id` > x"}}, 5s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "a; echo pwned|$(id) `id` > x");
}

TEST(Process, ChildGetsEmptyInputNoExtraDescriptorsAndItsEnvironment) {
    // A descriptor the test leaves inheritable must still not reach the child.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // The descriptor opened above stays open during this run, so an empty answer shows it was not
    // passed on.
    EXPECT_EQ(run({.argv = {PROBE, "fds"}}, 5s).out, "");
    ::close(leaky);
    EXPECT_EQ(run({.argv = {PROBE, "stdin"}}, 5s).out, "0\n");
    EXPECT_EQ(run({.argv = {PROBE, "env", "LUMAR_PROBE"}, .env = {{"LUMAR_PROBE", "да"}}}, 5s).out, "да");
    testing::TempDir dir;
    EXPECT_EQ(run({.argv = {"pwd"}, .cwd = dir.path()}, 5s).out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, SecretSettingsNeverReachAChild) {
    // Set here as the settings file would put them into the agent's own environment.
    const char* secrets[] = {"LUMAR_BOT_TOKEN", "LUMAR_SHARED_BOT_TOKEN"};
    for (const char* name : secrets) ::setenv(name, "123456:secret-key", 1);
    ::setenv("LUMAR_SERVER", "https://server.example", 1);
    for (const char* name : secrets) {
        EXPECT_EQ(run({.argv = {PROBE, "env", name}}, 5s).out, "(unset)") << name;
    }
    // LUMAR_SERVER, set the same way, still arrives, so the filter drops the named tokens rather
    // than every LUMAR_ variable.
    EXPECT_EQ(run({.argv = {PROBE, "env", "LUMAR_SERVER"}}, 5s).out, "https://server.example");
    for (const char* name : secrets) ::unsetenv(name);
    ::unsetenv("LUMAR_SERVER");
}

TEST(Process, ExitCodesAndSignalsAreReported) {
    EXPECT_EQ(run({.argv = {PROBE, "exit", "3"}}, 5s).exit_code, 3);
    auto child = spawn({.argv = {PROBE, "sleep", "30"}});
    EXPECT_TRUE(child.running());
    child.kill();
    ASSERT_TRUE(child.wait_for(5s));
    // A child ended by a signal reports the negated signal number, here -SIGKILL, not a positive
    // exit code.
    EXPECT_EQ(child.exit_code(), -SIGKILL);
    child.terminate();  // after the end: a no-op, never a signal to a reused pid
}

TEST(Process, StartFailuresAreTyped) {
    testing::TempDir dir;
    auto write = [&](const char* name, std::filesystem::perms mode) {
        std::ofstream(dir / name) << "not a program\n\x7f\x01";
        std::filesystem::permissions(dir / name, mode);
        return (dir / name).string();
    };
    using P = std::filesystem::perms;
    // Each case pairs a program with the kind string its SpawnError must carry; a file lacking the
    // execute bit is expected to read as FileNotFoundError, like a missing one.
    struct Case {
        std::string program;
        std::string kind;
    } cases[] = {
        {"no-such-program-lumar", "FileNotFoundError"},
        {"/nonexistent/ffmpeg", "FileNotFoundError"},
        {write("plain", P::owner_read | P::owner_write), "FileNotFoundError"},  // not executable
        {write("garbage", P::owner_all), "OSError"},                             // exec refuses it
    };
    for (const auto& c : cases) {
        try {
            spawn({.argv = {c.program}});
            ADD_FAILURE() << c.program << " started";
        } catch (const SpawnError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.program;
        }
    }
    EXPECT_THROW(spawn({.argv = {PROBE, "sleep", "1"}, .cwd = dir / "missing"}), SpawnError);
}

TEST(Process, RunTimeLimitKillsTheChild) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run({.argv = {PROBE, "sleep", "30"}}, 300ms), RunTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(testing::wait_for([] { return live_children().empty(); }, 3s));
}

TEST(Process, StubbornChildrenAreKilledAfterOneSharedGrace) {
    std::vector<Child> children;
    for (int i = 0; i < 3; ++i) children.push_back(spawn({.argv = {PROBE, "stubborn", "30"}}));
    std::this_thread::sleep_for(100ms);  // let each ignore SIGTERM first
    auto start = std::chrono::steady_clock::now();
    // Three children each ignore SIGTERM; with one shared 500 ms grace the batch ends after about
    // 500 ms, while three graces in a row would need at least 1500 ms, which the check below
    // rejects.
    stop_all(children, 500ms);
    auto took = std::chrono::steady_clock::now() - start;
    for (const auto& c : children) EXPECT_EQ(c.exit_code(), -SIGKILL);
    EXPECT_LT(took, 1500ms) << "stopped one after another instead of together";
    auto polite = spawn({.argv = {PROBE, "sleep", "30"}});
    EXPECT_TRUE(stop(polite, 3s));
    EXPECT_EQ(polite.exit_code(), -SIGTERM);
}

TEST(Process, ChildDiesWithItsParentEvenOnKill9) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(out[1], 1);
        ::execl(HOLDER.c_str(), HOLDER.c_str(), PROBE.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[32] = {};
    // The buffer starts zeroed and one byte is kept back, so atoi always sees a terminated string;
    // the holder flushes its single line before sleeping.
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    ASSERT_GT(n, 0);
    int child = std::atoi(buf);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(pid_alive(child));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The holder is reaped above, but its child is not a child of this test, so its end shows only
    // through pid_alive turning false within 5 s.
    EXPECT_TRUE(testing::wait_for([&] { return !pid_alive(child); }, 5s)) << "child outlived its parent";
}

}  // namespace
}  // namespace lumar::os
