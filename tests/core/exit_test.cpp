/*
 * Runs exit_probe as a forked child and checks four things from outside: the code it exits with,
 * whether its exit action wrote the marker, whether the child it started (which ignores SIGTERM)
 * is gone, and how long ending took. run_probe does the fork and exec. It reads the probe's child
 * pid from its stdout through a pipe, then waits with a bound so that a hung probe cannot hang the
 * test.
 */
#include "agent/core/exit.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/base/files.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::core {
namespace {

using namespace std::chrono_literals;

// code is the probe's exit status, or -1 when it did not exit normally. child is the pid the probe
// printed.
struct Outcome {
    int code;
    int child;
    std::chrono::steady_clock::duration took;
};

// When mode is nullptr, it ends execl's argument list early, so the probe sees only PROBE MARKER
// CODE.
Outcome run_probe(const std::filesystem::path& marker, int code, const char* mode = nullptr) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    auto start = std::chrono::steady_clock::now();
    pid_t probe = ::fork();
    if (probe == 0) {
        ::dup2(out[1], 1);
        std::string code_text = std::to_string(code);
        ::execl(EXIT_PROBE, EXIT_PROBE, CHILD_PROBE, marker.c_str(), code_text.c_str(), mode,
                nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed first, so read gets end of file rather than blocking if the
    // probe dies before printing. The zeroed buf keeps the text terminated for atoi.
    char buf[32] = {};
    EXPECT_GT(::read(out[0], buf, sizeof buf - 1), 0);
    ::close(out[0]);
    int status = 0;
    // Bounded: the probe ends by itself within its limit or is killed here.
    bool ended = testing::wait_for([&] { return ::waitpid(probe, &status, WNOHANG) == probe; }, EXIT_LIMIT + 5s);
    // A probe still alive after EXIT_LIMIT plus 5 s is killed and reaped, which leaves a status to
    // report (code -1) and no zombie.
    if (!ended) {
        ::kill(probe, SIGKILL);
        ::waitpid(probe, &status, 0);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::atoi(buf), std::chrono::steady_clock::now() - start};
}

TEST(ExitAgent, RunsActionsStopsChildrenAndExitsOnceWithTheFirstCode) {
    testing::TempDir dir;
    auto outcome = run_probe(dir / "marker", 42);
    EXPECT_EQ(outcome.code, 42);
    EXPECT_EQ(files::read(dir / "marker").value_or(""), "stopped");
    // kill with signal 0 only checks that the pid exists; it fails once the child is gone.
    EXPECT_NE(::kill(outcome.child, 0), 0) << "a child outlived the agent";
    EXPECT_LT(outcome.took, 5s) << "a child that ignores SIGTERM is killed after its grace";
}

TEST(ExitAgent, StuckActionDoesNotKeepTheProcessAlive) {
    testing::TempDir dir;
    auto outcome = run_probe(dir / "marker", 7, "stuck");
    EXPECT_EQ(outcome.code, 7);
    EXPECT_LT(outcome.took, EXIT_LIMIT + 2s);
    // The child may outlive the probe for a moment, so its end is polled for up to 3 s rather than
    // checked once.
    EXPECT_TRUE(testing::wait_for([&] { return ::kill(outcome.child, 0) != 0; }, 3s)) << "the child died with us";
}

TEST(ExitAgent, LimitLeavesRoomForTheRelaysOwnStop) {
    // On SIGTERM with a child slow to end, the relay's stop outlasts the receiver's grace;
    // the process must not end before it has closed the recording segment.
    testing::TempDir dir;
    // Code 0 with the marker written shows that EXIT_LIMIT outlasts the action's sleep of
    // LOCK_WAIT plus RECEIVER_GRACE plus 2 s.
    auto outcome = run_probe(dir / "marker", 0, "slow");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(files::read(dir / "marker").value_or(""), "stopped") << "the process ended inside the relay's stop";
}

}  // namespace
}  // namespace lumar::core
