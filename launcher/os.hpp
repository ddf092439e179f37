// What the launcher needs from the operating system: its own location and environment,
// starting the agent and waiting for it, passing stop signals on, pausing, atomic writes.
// Called from the launcher's single thread; the stop handler state is process-wide.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::launcher::os {

// Full path of the running executable, with links resolved.
std::filesystem::path own_executable();

// This process's environment as "NAME=value" entries.
std::vector<std::string> own_environment();

// From now on SIGTERM and SIGINT are remembered and passed on to the running agent
// instead of ending the launcher, and the agent's end can be waited for even when the
// launcher was started with SIGCHLD ignored. Call once, before the first agent starts.
void forward_stop_signals();

// The stop signal received so far, or 0.
int stop_signal();

// Starts `exe` with no arguments in folder `dir` with exactly `env`, waits for it to end
// and gives its exit code (128 + signal when a signal ended it, 127 when it could not
// be started at all).
int run_and_wait(const std::filesystem::path& exe, const std::filesystem::path& dir,
                 const std::vector<std::string>& env);

// Sleeps for `duration`, ending early once a stop signal has arrived.
void pause_for(std::chrono::milliseconds duration);

// Replaces `path` with `text`: written whole to "path.new", synced, then renamed over
// `path`, so a power cut leaves the old text or the new one. Throws std::system_error.
void write_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace lumar::launcher::os
