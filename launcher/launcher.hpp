// The launcher's main loop: start the active agent version, wait for it, and start it
// again, retry after a crash, roll back a version that keeps crashing, or stop.
// Runs on the caller's thread; owns nothing but its counters.
#pragma once

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace lumar::launcher {

// The launcher's rules; the defaults are the shipped values, tests shorten the pauses.
struct Config {
    // Pause before starting again after a crash.
    std::chrono::milliseconds retry_pause = std::chrono::seconds(15);
    // A run shorter than this is a crash on start.
    std::chrono::milliseconds fast_run = std::chrono::seconds(120);
    // Crashes in a row after which the launcher gives up.
    int max_fast_fails = 5;
    // Crashes on start in a row that trigger a rollback.
    int rollback_after = 3;
    // Exit code of an agent that is not set up: never a crash on start.
    int not_set_up = 2;
    // Exit code by which the agent asks to be started again.
    int restart_code = 42;
};

class Launcher {
public:
    // `environment` is the launcher's own ("NAME=value"); `messages` gets every line it says.
    Launcher(std::filesystem::path root, std::vector<std::string> environment, Config config = {},
             std::ostream& messages = std::cerr);

    // Runs agents until one ends normally, none can be found, they keep crashing, or a
    // stop signal was passed on; gives the launcher's exit code.
    int run();

private:
    std::filesystem::path root_;
    std::vector<std::string> environment_;
    Config config_;
    std::ostream& messages_;
};

}  // namespace lumar::launcher
