/*
 * Builds the fake install's version folders and reads back what the fake agents recorded. add
 * writes, for each version, a shell script that appends one pipe-separated line to starts.log,
 * raises a per-version counter file and picks its behaviour from the runs list by that count.
 * starts parses starts.log back into FakeStart records, and started_versions keeps only their
 * version field. The counter files live in the root, so run numbers keep counting across every
 * launcher run in the same install.
 */
#include "tests/launcher/fake_install.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace lumar::testing {

namespace fs = std::filesystem;

namespace {

// Single quotes make the shell take a path or version containing spaces as one word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

void FakeInstall::add(const FakeVersion& fake) {
    fs::path folder = root() / ("app-" + fake.version);
    fs::create_directories(folder);
    // With has_agent false the version folder exists but holds no agent script.
    if (!fake.has_agent) return;

    std::string count = quoted((root() / ("count-" + fake.version)).string());
    std::string log = quoted((root() / "starts.log").string());
    std::ostringstream script;
    // The seven printf fields are in FakeStart's order; "$#" records the argument count, and
    // "${VAR-unset}" writes "unset" only when the variable is absent, so a set but empty value
    // stays empty.
    script << "#!/bin/sh\n"
           << "printf '%s|%s|%s|%s|%s|%s|%s\\n' " << quoted(fake.version)
           << " \"${LUMAR_HOME-unset}\" \"${LUMAR_MEDIAMTX-unset}\" \"${LUMAR_FFMPEG-unset}\""
           << " \"$(pwd)\" \"$#\" \"${LUMAR_TEST_MARK-unset}\" >> " << log << "\n"
           << "n=$(( $(cat " << count << " 2>/dev/null || echo 0) + 1 ))\n"
           << "echo $n > " << count << "\n"
           << "case $n in\n";
    // Each run becomes a case branch numbered from 1 by start count, e.g. runs {{1}, {1, 1.3}}
    // give "1) exit 1;;" and "2) sleep 1.3; exit 1;;".
    for (std::size_t i = 0; i < fake.runs.size(); ++i) {
        const FakeRun& run = fake.runs[i];
        script << (i + 1) << ")";
        if (run.seconds > 0) script << " sleep " << run.seconds << ";";
        if (!run.switch_to.empty()) {
            // Writing current.txt.next and then renaming it with mv replaces current.txt in one
            // step, so a reader sees either the old or the new version.
            std::string next = quoted((root() / "current.txt.next").string());
            script << " printf '%s' " << quoted(run.switch_to) << " > " << next << " && mv " << next << " "
                   << quoted((root() / "current.txt").string()) << ";";
        }
        script << " exit " << run.code << ";;\n";
    }
    script << "*) exit 0;;\nesac\n";

    fs::path exe = folder / "agent";
    std::ofstream(exe) << script.str();
    // owner_all gives the execute bit the launcher needs to start the script; the ofstream is
    // closed before the permissions change.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void FakeInstall::write(const std::string& name, const std::string& text) { std::ofstream(root() / name) << text; }

// Absent only when the file cannot be opened; binary mode keeps "\r\n" and other bytes as written.
std::optional<std::string> FakeInstall::read(const std::string& name) const {
    std::ifstream in(root() / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<FakeStart> FakeInstall::starts() const {
    std::vector<FakeStart> starts;
    std::istringstream lines(read("starts.log").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
        // A line with fewer than seven fields gets empty strings for the rest, and fields beyond
        // seven are cut off, so the indexing below stays in range.
        fields.resize(7);
        starts.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
    }
    return starts;
}

std::vector<std::string> FakeInstall::started_versions() const {
    std::vector<std::string> versions;
    for (const auto& start : starts()) versions.push_back(start.version);
    return versions;
}

}  // namespace lumar::testing
