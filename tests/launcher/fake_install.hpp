// A temporary install root with shell scripts standing in for agent versions. Each
// script records its start (version, LUMAR_* environment, working folder, arguments)
// and then does what its scripted run says. Single-threaded test use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"

namespace lumar::testing {

// What one start of a fake agent does: run for `seconds`, optionally switch current.txt
// to another version, then exit with `code`. Starts beyond the script exit 0, so a loop
// that never stops by itself still ends.
struct FakeRun {
    int code = 1;
    double seconds = 0;
    std::string switch_to = {};
};

struct FakeVersion {
    std::string version;
    std::vector<FakeRun> runs = {};
    bool has_agent = true;  // false: the folder exists but its executable is gone
};

// One recorded start of a fake agent; unset variables read "unset".
struct FakeStart {
    std::string version;
    std::string home;
    std::string mediamtx;
    std::string ffmpeg;
    std::string cwd;
    std::string args;
    std::string mark;  // LUMAR_TEST_MARK, proving the rest of the environment is passed on
};

class FakeInstall {
public:
    const std::filesystem::path& root() const { return dir_.path(); }
    void add(const FakeVersion& version);
    // Writes the file's text as it stands (no line end added).
    void write(const std::string& name, const std::string& text);
    // The file's text, absent when it is missing.
    std::optional<std::string> read(const std::string& name) const;
    std::vector<FakeStart> starts() const;
    std::vector<std::string> started_versions() const;

private:
    TempDir dir_;
};

}  // namespace lumar::testing
