// The launcher as built: found through its own location, passing stop signals on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "tests/launcher/fake_install.hpp"

namespace lumar::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeInstall;

fs::path launcher_program() { return testing::built_program("launcher"); }

// A copy of the built launcher running in a fake install root; killed and reaped by its
// id when the test ends early, together with the agent it reported.
class RunningLauncher {
public:
    // `ignore_children`: start it the way some service managers do, with SIGCHLD ignored.
    explicit RunningLauncher(const FakeInstall& install, bool ignore_children = false) : install_(install) {
        fs::path exe = install.root() / "launcher";
        // The launcher runs from a copy inside the install root, so finding the root through its
        // own location lands on this fake install.
        fs::copy_file(launcher_program(), exe);
        std::string exe_text = exe.string();
        std::string err_text = (install.root() / "launcher.err").string();
        // argv and envp point into strings that outlive the fork; the child's environment holds
        // only PATH, so no LUMAR_* variable is set.
        std::vector<char*> argv{exe_text.data(), nullptr};
        std::string path = "PATH=/usr/bin:/bin";
        std::vector<char*> envp{path.data(), nullptr};
        // _exit(127) ends the child if execve fails, without running the test process's
        // destructors or exit handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            // An ignored SIGCHLD stays ignored across execve, so the launcher starts with it
            // ignored.
            if (ignore_children) ::signal(SIGCHLD, SIG_IGN);
            // Stderr goes to launcher.err so tests can require it empty or compare its exact text.
            int err = ::open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::execve(exe_text.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "start launcher");
    }

    // Kills the agent whose pid the test script wrote, then kills and reaps the launcher, so no
    // process outlives a failed test; wait_exit sets pid_ to -1 once it has reaped it.
    ~RunningLauncher() {
        if (auto agent = install_.read("agent.pid")) {
            if (int id = std::atoi(agent->c_str()); id > 0) ::kill(id, SIGKILL);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // An ASSERT inside a void member returns only from signal, not from the calling test.
    void signal(int sig) const { ASSERT_EQ(::kill(pid_, sig), 0); }

    // The launcher's exit code once it has ended within `limit`; absent when it is still running.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        // WNOHANG polls without blocking; waitpid returns pid_ only once the launcher has ended
        // and been reaped.
        bool ended = testing::wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return std::nullopt;
        pid_ = -1;
        // A death by signal maps to 128 plus the signal's number, e.g. SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    const FakeInstall& install_;
    pid_t pid_ = -1;
};

void write_agent(const FakeInstall& install, const std::string& version, const std::string& body) {
    fs::path folder = install.root() / ("app-" + version);
    fs::create_directories(folder);
    std::ofstream(folder / "agent") << "#!/bin/sh\n" << body;
    fs::permissions(folder / "agent", fs::perms::owner_all);
}

// The agent traps TERM and INT, writes its $0 and LUMAR_HOME, and exits 17; the launcher must pass
// the signal on and end with that same code.
TEST(LauncherProgram, StopSignalReachesTheAgentAndItsCodeIsTheLaunchers) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        FakeInstall install;
        std::string root = install.root().string();
        write_agent(install, "1.0.0",
                    "trap 'echo \"$0 $LUMAR_HOME\" > " + root + "/stopped; exit 17' TERM INT\n"
                    "echo $$ > " + root + "/agent.pid\n"
                    "while :; do sleep 0.05; done\n");
        install.write("current.txt", "1.0.0");

        RunningLauncher launcher(install);
        // The script writes agent.pid only after setting its trap, so the signal sent next finds
        // the trap in place.
        ASSERT_TRUE(testing::wait_for([&] { return install.read("agent.pid").has_value(); }, 5000ms));
        launcher.signal(sig);
        EXPECT_EQ(launcher.wait_exit(5000ms), 17);
        // The agent ran from app-1.0.0 with LUMAR_HOME defaulted to the root's data folder.
        EXPECT_EQ(install.read("stopped"), root + "/app-1.0.0/agent " + root + "/data\n");
        EXPECT_EQ(install.read("launcher.err"), "");
    }
}

// The agent exits 7 at once on each start; a SIGTERM during the following pause must end the
// launcher with 7 within 3 s and without a second start.
TEST(LauncherProgram, StopSignalDuringThePauseAfterACrashEndsAtOnce) {
    FakeInstall install;
    std::string root = install.root().string();
    write_agent(install, "1.0.0", "echo started >> " + root + "/starts.log\nexit 7\n");
    install.write("current.txt", "1.0.0");

    RunningLauncher launcher(install);
    ASSERT_TRUE(testing::wait_for([&] { return install.read("starts.log").has_value(); }, 5000ms));
    std::this_thread::sleep_for(300ms);  // the agent has ended: the launcher waits out its pause
    auto signalled = std::chrono::steady_clock::now();
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait_exit(5000ms), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    EXPECT_EQ(install.read("starts.log"), "started\n");
}

// Even with SIGCHLD ignored the launcher must wait for its agent and take its code 0, writing
// nothing to stderr.
TEST(LauncherProgram, WaitsForTheAgentEvenWhenStartedWithChildSignalsIgnored) {
    FakeInstall install;
    std::string root = install.root().string();
    write_agent(install, "1.0.0", "sleep 0.3\necho started >> " + root + "/starts.log\nexit 0\n");
    install.write("current.txt", "1.0.0");
    RunningLauncher launcher(install, true);
    EXPECT_EQ(launcher.wait_exit(5000ms), 0);
    EXPECT_EQ(install.read("starts.log"), "started\n");
    EXPECT_EQ(install.read("launcher.err"), "");
}

// With no app folder the launcher writes one line naming the version and the root to stderr and
// exits 1.
TEST(LauncherProgram, MissingAgentIsToldAndEndsWithOne) {
    FakeInstall install;
    install.write("current.txt", "1.0.0");
    RunningLauncher launcher(install);
    EXPECT_EQ(launcher.wait_exit(5000ms), 1);
    EXPECT_EQ(install.read("launcher.err"),
              "[launcher] не нашёл агента версии 1.0.0 в " + install.root().string() + "\n");
}

}  // namespace
}  // namespace lumar::launcher
