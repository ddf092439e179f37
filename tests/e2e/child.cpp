/*
 * Starts a test program by fork and execvpe, with stdin from /dev/null and both stdout and stderr
 * going to one output file that is truncated first. Extra variables are merged into a copy of the
 * current environment. The exit status is polled with waitpid WNOHANG every 10 ms and kept in
 * code_ once it is seen, so later calls to wait, running and stop return it without touching the
 * pid again. stop sends SIGTERM and waits up to 3 s, then sends SIGKILL and waits up to 5 s; the
 * destructor calls it.
 */
#include "tests/e2e/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace lumar::testing {

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& output,
             const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<char*> args;
    // execvpe takes non-const char pointers. The strings stay owned by argv, which lives until the
    // constructor returns, and by then the child has already exec'd.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment is built before fork: the child of a threaded program may only
    // make async-signal-safe calls until it execs.
    std::vector<std::string> env_text;
    // Drops every inherited entry whose name is one of the keys in env, and the loop below then
    // appends the given pairs, so the given values win. For example, HOME=/x with {{"HOME","/t"}}
    // ends up as HOME=/t only.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // rfind(..., 0) is a prefix test. The trailing "=" stops a key "LUMAR" from also dropping
        // "LUMAR_TG_API".
        for (const auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor out of other programs. The dup2 copies made in the child do
    // not carry the flag, so fds 1 and 2 survive the exec.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot create " + output.string());
    // Taken before the fork so the child can tell whether its parent had already died before prctl
    // took effect.
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Dies with the test program even if that is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent is already gone, the death signal would never come, so the child gives up.
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
}

Child::~Child() { stop(); }

// A zero limit makes wait poll exactly once.
bool Child::running() { return !wait(std::chrono::milliseconds(0)); }

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    // Returns the cached code, or nullopt when no child was started.
    if (code_ || pid_ <= 0) return code_;
    auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported the way a shell does it: SIGKILL (9) gives 137.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_;
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Child::stop() {
    // Does nothing once the exit has already been seen.
    if (pid_ <= 0 || code_) return;
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(3))) return;
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
}

}  // namespace lumar::testing
