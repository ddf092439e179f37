#include "launcher/os.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace lumar::launcher::os {

namespace fs = std::filesystem;

namespace {

static_assert(sizeof(pid_t) <= sizeof(sig_atomic_t), "a child's id must fit the handler's state");

// Shared with the signal handler, so only lock-free atomic-sized values.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stop = 0;
// Written by the handler so that a pause in poll() wakes up at once.
int g_wake[2] = {-1, -1};

void on_stop(int sig) {
    int saved = errno;
    g_stop = sig;
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
    if (g_wake[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void set_disposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(sig, &action, nullptr);
}

[[noreturn]] void fail(const fs::path& path, int err) {
    throw std::system_error(err, std::generic_category(), path.string());
}

}  // namespace

fs::path own_executable() { return fs::read_symlink("/proc/self/exe"); }

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
    return env;
}

void forward_stop_signals() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    set_disposition(SIGTERM, on_stop);
    set_disposition(SIGINT, on_stop);
    // Started with SIGCHLD ignored, the system would reap the agent by itself and its
    // end could not be waited for: the launcher would take every run for a failed start.
    set_disposition(SIGCHLD, SIG_DFL);
}

int stop_signal() { return g_stop; }

int run_and_wait(const fs::path& exe, const fs::path& dir, const std::vector<std::string>& env) {
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::string exe_text = exe.string();
    std::string dir_text = dir.string();
    std::vector<char*> argv{exe_text.data(), nullptr};
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Stop signals stay blocked until the child's id is known, so none can slip past
    // between its start and the moment the handler is able to pass signals on.
    sigset_t stops = stop_signals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    pid_t pid = ::fork();
    if (pid == 0) {
        set_disposition(SIGTERM, SIG_DFL);
        set_disposition(SIGINT, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (::chdir(dir_text.c_str()) == 0) ::execve(exe_text.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return 127;
    }
    g_child = pid;
    // A stop that came just before this start must still reach the agent.
    if (g_stop != 0) ::kill(pid, g_stop);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    // Wait without reaping first: while the child is not reaped its id cannot be reused,
    // so the handler never signals a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    g_child = 0;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != pid) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

void pause_for(std::chrono::milliseconds duration) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + duration;
    while (g_stop == 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return;
        int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
        if (g_wake[0] >= 0) {
            pollfd wake{g_wake[0], POLLIN, 0};
            ::poll(&wake, 1, timeout);
        } else {
            ::poll(nullptr, 0, timeout);
        }
    }
}

void write_atomically(const fs::path& path, std::string_view text) {
    fs::path tmp = path;
    tmp += ".new";
    // A ".new" left behind by a crash is stale; O_EXCL then proves the file we write is ours.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) fail(tmp, errno);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(tmp, errno);
    const char* p = text.data();
    std::size_t left = text.size();
    int err = 0;
    while (left > 0 && err == 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        fail(path, err);
    }
    fs::path dir = path.parent_path();
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace lumar::launcher::os
