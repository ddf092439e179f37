/*
 * Helpers for the secrets tests: loading JSON vector files from the source tree, turning hex into
 * bytes, and running external programs with a time limit. run_program spawns with standard output
 * sent to a pipe and standard error to /dev/null. It reads until end of file or the deadline and
 * kills the child at the deadline. It always reaps the child and fails the test on a timeout or a
 * nonzero exit. python builds on it with a fixed interpreter path and a 60 s limit.
 */
#include "tests/secrets/helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/fixtures.hpp"

extern char** environ;

namespace lumar::secrets::testing {

nlohmann::json load_vectors(const std::string& relative) {
    std::ifstream in(lumar::testing::source_dir() / "tests" / "data" / relative);
    if (!in) throw std::runtime_error("missing vector file " + relative);
    return nlohmann::json::parse(in);
}

std::string unhex(std::string_view hex) {
    std::string out;
    // Each pair of hex digits becomes one byte, and an odd last character is ignored. For example,
    // "abc" yields the single byte 0xab. A non-hex pair makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::string run_program(const std::vector<std::string>& args, std::chrono::seconds limit) {
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the pipe's write end. It also closes its copy of the
    // read end, so that end stays with the parent alone.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    // posix_spawnp needs mutable char pointers, so the arguments are copied and their buffers are
    // handed over, ending with a null pointer.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("program did not start: " + args[0]);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buf[4096];
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{out_pipe[0], POLLIN, 0};
        // Both an expired deadline and a poll that times out kill the child. The remaining time is
        // recomputed on every pass, so the limit bounds the whole run rather than each read.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        // Zero means every writer has closed the pipe; a negative value also ends the loop.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(killed) << args[0] << " ran past its time limit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " failed";
    return out;
}

std::string python(const std::string& script, const std::vector<std::string>& args) {
    // Debian's own interpreter and cryptography package, not whatever PATH finds first.
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, std::chrono::seconds(60));
}

}  // namespace lumar::secrets::testing
