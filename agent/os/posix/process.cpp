/*
 * Starts child processes on POSIX and watches them until they end. prepare resolves the program
 * and filters the environment into a Prepared. Supervisor::start queues a fork_exec task for the
 * one supervisor thread, wakes it through an eventfd and blocks until the fork has happened or
 * failed. The child reports a failed setup or exec through a close-on-exec pipe, so the parent
 * learns of it before start returns. The supervisor loop polls each child's pidfd and reaps ended
 * children into their shared ChildState, waking any waiters; Child's methods and send read that
 * state under its mutex.
 */
#include "agent/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace lumar::os {

namespace detail {

// Shared by every Child copy and the supervisor; mutex guards code and pidfd, and ended is
// notified once code is set.
struct ChildState {
    int pid = -1;
    int pidfd = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    std::optional<int> code;  // set once, by the supervisor, when the child is reaped
};

}  // namespace detail

namespace {

using detail::ChildState;

// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are allowed in a threaded program.
struct Prepared {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::optional<std::string> cwd;
    Output out = Output::discard;
    Output err = Output::discard;
    bool outlives_agent = false;
    int stdout_fd = -1;  // a pipe's write end when the caller captures output
};

// Maps an errno to the log's error names; ENOENT from execve, for example, becomes
// FileNotFoundError.
std::string errno_kind(int err) {
    if (err == ENOENT || err == ENOTDIR) return "FileNotFoundError";
    if (err == EACCES || err == EPERM) return "PermissionError";
    return "OSError";
}

// Returns -1 where the kernel lacks pidfd_open; the loop then checks that child every 100 ms
// instead.
int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool is_executable(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Sends the errno as exactly sizeof(int) bytes, which the parent takes as failure, and leaves with
// _exit so none of the agent's exit handlers or stdio buffers run in the copy.
[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void exec_child(const Prepared& p, char* const* argv, char* const* envp, pid_t parent, int report_fd) {
    // The signal mask and handlers are inherited through fork, so they are reset to defaults
    // before the program starts.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // SIGKILL and SIGSTOP cannot be changed, so they are left out.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    ::setpgid(0, 0);
    // The child must not outlive the agent, not even a kill -9 of it. The signal is
    // tied to the thread that forked, which is why only the supervisor thread forks.
    if (!p.outlives_agent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, errno);
        // When the agent died before prctl ran, the child has already been reparented and the
        // death signal will never come, so setup fails with ESRCH.
        if (::getppid() != parent) child_fail(report_fd, ESRCH);
    }

    // Input always reads /dev/null. Output goes to the capture pipe when one is given, else to
    // /dev/null when discarded; inherit keeps the agent's own descriptor.
    int null_in = ::open("/dev/null", O_RDONLY);
    int null_out = ::open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0) child_fail(report_fd, errno);
    ::dup2(null_in, 0);
    if (p.stdout_fd >= 0) {
        ::dup2(p.stdout_fd, 1);
    } else if (p.out == Output::discard) {
        ::dup2(null_out, 1);
    }
    if (p.err == Output::discard) ::dup2(null_out, 2);

    // Keep the failure report on descriptor 3 (closed by exec) and close all the rest.
    if (report_fd != 3) {
        // dup2 clears close-on-exec on the copy, which is why fcntl sets it again: a successful
        // exec then closes descriptor 3 and the parent reads end of file.
        if (::dup2(report_fd, 3) < 0) child_fail(report_fd, errno);
        report_fd = 3;
    }
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    // close_range closes 4 and up in one call; where it fails, the descriptors are closed one by
    // one up to 65535.
    if (::syscall(SYS_close_range, 4u, ~0u, 0) != 0) {
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    }
    if (p.cwd && ::chdir(p.cwd->c_str()) != 0) child_fail(report_fd, errno);
    ::execve(p.path.c_str(), argv, envp);
    // Reached only when execve failed.
    child_fail(report_fd, errno);
}

class Supervisor {
public:
    // Created on first use, which also starts the supervisor thread.
    static Supervisor& get() {
        // Never destroyed: children may still be reaped while the process ends.
        static Supervisor* instance = new Supervisor();
        return *instance;
    }

    // The task runs on the supervisor thread; packaged_task carries fork_exec's SpawnError back,
    // and result.get() rethrows it here. Because the caller blocks until the task has run, start
    // must not be called from the supervisor thread itself.
    std::shared_ptr<ChildState> start(Prepared prepared) {
        auto task = std::make_shared<std::packaged_task<std::shared_ptr<ChildState>()>>(
            [this, p = std::move(prepared)] { return fork_exec(p); });
        auto result = task->get_future();
        {
            std::lock_guard lock(mutex_);
            // packaged_task is move-only while std::function needs a copyable callable, hence the
            // shared_ptr.
            requests_.push_back([task] { (*task)(); });
        }
        wake();
        return result.get();
    }

    // A copy taken under mutex_, so callers walk it without holding the lock.
    std::vector<std::shared_ptr<ChildState>> live() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<ChildState>> out;
        for (auto& [pid, state] : children_) out.push_back(state);
        return out;
    }

private:
    Supervisor() {
        // The eventfd counter adds up any number of wakes, and one read in the loop clears them
        // all.
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { loop(); }).detach();
    }

    void wake() {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
        (void)ignored;
    }

    // argv and envp are arrays of pointers into p's strings; p lives in the task for the whole
    // call, so they stay valid in the forked child.
    std::shared_ptr<ChildState> fork_exec(const Prepared& p) {
        std::vector<char*> argv;
        for (const auto& a : p.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : p.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        // Both ends close on exec: success gives the parent end of file (0 bytes), and failure
        // gives it the child's errno.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) throw SpawnError("OSError", std::strerror(errno));
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) {
            int err = errno;
            ::close(report[0]);
            ::close(report[1]);
            throw SpawnError(errno_kind(err), std::strerror(err));
        }
        if (pid == 0) {
            ::close(report[0]);
            exec_child(p, argv.data(), envp.data(), parent, report[1]);
        }
        ::close(report[1]);
        int child_errno = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &child_errno, sizeof child_errno);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        // The child has already left with 127; waiting here reaps it, so it is never added to
        // children_ and never stays a zombie.
        if (got == sizeof child_errno) {
            int status;
            ::waitpid(pid, &status, 0);
            throw SpawnError(errno_kind(child_errno), p.path + ": " + std::strerror(child_errno));
        }
        auto state = std::make_shared<ChildState>();
        state->pid = pid;
        // May be -1; such a child is reaped by the loop's polling pass.
        state->pidfd = pidfd_open(pid);
        std::lock_guard lock(mutex_);
        children_[pid] = state;
        return state;
    }

    // Runs only on the supervisor thread, under the child's mutex, so send never signals a pid
    // that waitpid has just freed. code becomes the exit status, minus the signal number (SIGKILL
    // gives -9), or -1 when waitpid fails; waiters are notified after the lock is released.
    void reap(const std::shared_ptr<ChildState>& state) {
        {
            std::lock_guard lock(state->mutex);
            int status = 0;
            pid_t got = ::waitpid(state->pid, &status, WNOHANG);
            if (got == 0) return;  // not ended yet
            if (got < 0) {
                state->code = -1;
            } else if (WIFEXITED(status)) {
                state->code = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                state->code = -WTERMSIG(status);
            } else {
                return;  // stopped or continued: still alive
            }
            if (state->pidfd >= 0) ::close(state->pidfd);
            state->pidfd = -1;
        }
        state->ended.notify_all();
        std::lock_guard lock(mutex_);
        children_.erase(state->pid);
    }

    // Each pass rebuilds the poll set from the live children: fds[0] is the eventfd and fds[i]
    // belongs to watched[i-1]. With every child on a pidfd the wait has no limit; a single child
    // without one makes it 100 ms.
    void loop() {
        for (;;) {
            std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
            std::vector<std::shared_ptr<ChildState>> watched;
            auto all = live();
            for (auto& state : all) {
                std::lock_guard lock(state->mutex);
                if (state->pidfd >= 0) {
                    fds.push_back({state->pidfd, POLLIN, 0});
                    watched.push_back(state);
                }
            }
            // A child without a pidfd (an old kernel) is looked at every 100 ms instead.
            int n = ::poll(fds.data(), fds.size(), watched.size() < all.size() ? 100 : -1);
            if (n < 0 && errno != EINTR) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
                (void)ignored;
                // Requests are swapped out and run without mutex_ held, since fork_exec takes
                // mutex_ itself.
                std::deque<std::function<void()>> todo;
                {
                    std::lock_guard lock(mutex_);
                    todo.swap(requests_);
                }
                for (auto& request : todo) request();
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents) reap(watched[i - 1]);
            }
            // Children without a pidfd are checked by waitpid with WNOHANG on every pass.
            for (auto& state : live()) {
                if (state->pidfd < 0) reap(state);
            }
        }
    }

    int wake_fd_;
    std::mutex mutex_;
    std::deque<std::function<void()>> requests_;
    std::map<int, std::shared_ptr<ChildState>> children_;
};

// Drops SECRET_SETTINGS and every key that options.env sets, then appends options.env, so each key
// appears once. With PATH=/bin in the environment and {PATH, /x} in the options, the child sees
// only PATH=/x. The key is the text before the first '='.
Prepared prepare(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty()) throw SpawnError("FileNotFoundError", "no program given");
    auto path = find_program(options.argv[0]);
    if (!path) throw SpawnError("FileNotFoundError", options.argv[0] + ": not found");
    Prepared p;
    p.path = path->string();
    p.args = options.argv;
    p.out = options.out;
    p.err = options.err;
    p.outlives_agent = options.outlives_agent;
    if (options.cwd) p.cwd = options.cwd->string();
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        bool dropped = std::find(SECRET_SETTINGS.begin(), SECRET_SETTINGS.end(), key) != SECRET_SETTINGS.end();
        for (const auto& [k, v] : options.env) dropped = dropped || k == key;
        if (!dropped) p.env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.env) p.env.push_back(k + "=" + v);
    return p;
}

// The group is signalled first, since the child leads its own; when that fails, the pid alone is
// tried.
void send(const std::shared_ptr<ChildState>& state, int sig) {
    std::lock_guard lock(state->mutex);
    // The pid cannot have been reused while we hold the lock: only the supervisor
    // reaps, and it takes this lock to do so.
    if (state->code) return;
    if (::kill(-state->pid, sig) != 0) ::kill(state->pid, sig);
}

}  // namespace

int Child::pid() const { return state_->pid; }

bool Child::running() const {
    std::lock_guard lock(state_->mutex);
    return !state_->code.has_value();
}

std::optional<int> Child::exit_code() const {
    std::lock_guard lock(state_->mutex);
    return state_->code;
}

// Returns true at once for an ended child; the predicate guards against spurious wakes.
bool Child::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [&] { return state_->code.has_value(); });
}

void Child::terminate() const { send(state_, SIGTERM); }
void Child::kill() const { send(state_, SIGKILL); }

Child spawn(const SpawnOptions& options) { return Child(Supervisor::get().start(prepare(options))); }

bool stop(const Child& child, std::chrono::milliseconds grace) {
    stop_all({child}, grace);
    return !child.running();
}

// One deadline covers all the children: with 3 s of grace and a first child taking 2 s, the rest
// share the last second. kill does nothing for children that have already ended, and each child
// then gets up to 2 s to be reaped.
void stop_all(const std::vector<Child>& children, std::chrono::milliseconds grace) {
    for (const auto& c : children) c.terminate();
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (const auto& c : children) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        c.wait_for(std::max(left, std::chrono::milliseconds(0)));
    }
    for (const auto& c : children) c.kill();
    for (const auto& c : children) c.wait_for(std::chrono::seconds(2));
}

std::vector<Child> live_children() {
    std::vector<Child> out;
    for (auto& state : Supervisor::get().live()) out.emplace_back(state);
    return out;
}

// The pipe's write end becomes the child's output, and the parent closes its own copy after start
// so that end of file comes once the child's side is closed. Output is read in slices of at most 1
// s until end of file or the deadline.
RunResult run(const SpawnOptions& options, std::chrono::milliseconds limit) {
    Prepared p = prepare(options);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw SpawnError("OSError", std::strerror(errno));
    p.stdout_fd = pipe_fds[1];
    std::shared_ptr<ChildState> state;
    try {
        state = Supervisor::get().start(std::move(p));
    } catch (...) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw;
    }
    ::close(pipe_fds[1]);
    Child child(state);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd{pipe_fds[0], POLLIN, 0};
        int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // A poll error ends reading; whether time ran out is then decided by waiting out the rest
        // of the deadline.
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[8192];
        ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of output: the child closed it or ended
        out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    if (!timed_out) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timed_out = !child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    }
    if (timed_out) {
        // Zero grace means SIGTERM, then SIGKILL at once.
        stop(child, std::chrono::milliseconds(0));
        throw RunTimeout(options.argv[0] + " ran out of time");
    }
    // wait_for returned true, so the code is set.
    return {*child.exit_code(), std::move(out)};
}

// A name with a slash is checked as given. Otherwise each nonempty PATH entry is tried in order,
// with a fixed list when PATH is unset.
std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (is_executable(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_executable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace lumar::os
