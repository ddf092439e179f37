// Child processes: the local media server, the ffmpeg pushers and recorders, the login
// browser. A child is started from an argument list (never a shell), reads /dev/null,
// inherits no descriptor beyond 0-2, runs in its own process group and dies with the
// agent even on kill -9 (unless it is to outlive it). One supervisor thread starts every child and is the only place
// that reaps them; every other call here is thread-safe and may come from any thread.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/base/errors.hpp"

namespace lumar::os {

// Settings that carry secrets (the bot keys). A child never inherits them from the
// agent's environment: a media server, ffmpeg or a browser has no use for them, and a
// child's environment can be read by more than the agent. The one list of them.
inline constexpr std::array<std::string_view, 2> SECRET_SETTINGS = {"LUMAR_BOT_TOKEN", "LUMAR_SHARED_BOT_TOKEN"};

// Where a child's standard output or error goes.
enum class Output { discard, inherit };

struct SpawnOptions {
    // argv[0] is the program: a path, or a name looked up in PATH.
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    // Added to (or replacing in) the agent's own environment, less SECRET_SETTINGS.
    std::vector<std::pair<std::string, std::string>> env;
    Output out = Output::discard;
    Output err = Output::discard;
    // The child goes on when the agent dies. Only for a window the person sees (the login
    // browser): the next start finds it by its own traces and closes it.
    bool outlives_agent = false;
};

// The program could not be started. kind() tells why in the log's words:
// "FileNotFoundError", "PermissionError" or "OSError".
class SpawnError : public Error {
public:
    SpawnError(std::string kind, const std::string& what) : Error(what), kind_(std::move(kind)) {}
    std::string kind() const override { return kind_; }

private:
    std::string kind_;
};

class RunTimeout : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "TimeoutExpired"; }
};

namespace detail {
struct ChildState;
}

// A started child. Copies share the same process.
class Child {
public:
    explicit Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}

    int pid() const;
    bool running() const;
    // Exit code, or minus the signal number that ended it; nullopt while running.
    std::optional<int> exit_code() const;
    // Waits up to `limit` for the child to end; true when it has ended.
    bool wait_for(std::chrono::milliseconds limit) const;
    // Asks the child's process group to end (SIGTERM) / ends it at once (SIGKILL).
    // Does nothing once the child has ended.
    void terminate() const;
    void kill() const;

private:
    std::shared_ptr<detail::ChildState> state_;
};

// Starts a child. Throws SpawnError when the program cannot be found or started.
Child spawn(const SpawnOptions& options);

// Terminate, wait up to `grace`, then kill and wait briefly. True when the child has ended.
bool stop(const Child& child, std::chrono::milliseconds grace);

// Stops several children at once: one terminate to all, one shared grace, then kill.
void stop_all(const std::vector<Child>& children, std::chrono::milliseconds grace);

// Every child started through this layer that has not ended yet.
std::vector<Child> live_children();

struct RunResult {
    int exit_code;
    std::string out;  // standard output; standard error is discarded
};

// Runs a program to its end with its standard output captured, at most `limit`;
// on time-out the child is killed and RunTimeout thrown.
RunResult run(const SpawnOptions& options, std::chrono::milliseconds limit);

// The full path of a program name as PATH would find it, or nullopt.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace lumar::os
