// A child process for end-to-end tests: started by fork and exec with its output in a
// file, asked to end by its own id and killed if it does not, and reaped. Any thread;
// owns the process: the destructor stops it, and it dies with the test program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumar::testing {

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& output,
          const std::vector<std::pair<std::string, std::string>>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit code (or 128 + signal) once it ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // SIGTERM, up to 3 s, then SIGKILL; always reaps.
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

}  // namespace lumar::testing
