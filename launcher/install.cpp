/*
 * Reads and updates the install root's version folders and marker files for the launcher. Versions
 * compare by their numeric parts only. The active version comes from the current-version file, and
 * a version's agent is the executable inside its prefixed folder. rollback ties these together: it
 * lists the version folders, keeps those older than the failing one and not already marked, and
 * tries them newest first. For the first whose executable exists, it writes the bad marker and
 * then the current-version file. Read failures make current_version and rollback give absent
 * instead of throwing.
 */
#include "launcher/install.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "launcher/os.hpp"
#include "launcher/texts.hpp"

namespace lumar::launcher {

namespace fs = std::filesystem;

namespace {

// The all-digit parts of a version with leading zeros dropped, so that two parts compare
// as whole numbers by length first and then digit by digit, whatever their size.
std::vector<std::string_view> version_numbers(std::string_view version) {
    std::vector<std::string_view> numbers;
    std::size_t start = 0;
    // The test is `<=` so that the part after the last dot is also visited, including an empty
    // one. The loop ends once start passes size. Example: "0.10.0-rc" splits into "0", "10" and
    // "0-rc"; the last is not all digits, so the result is "0", "10".
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        std::string_view part = version.substr(start, end - start);
        bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            std::size_t first = part.find_first_not_of('0');
            // An all-zero part keeps its last character, so "000" becomes "0" and "007" becomes
            // "7".
            numbers.push_back(first == std::string_view::npos ? part.substr(part.size() - 1) : part.substr(first));
        }
        start = end + 1;
    }
    return numbers;
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    // Leading zeros are gone, so a longer digit string is the larger number ("10" beats "9").
    // Equal lengths compare as text, which matches numeric order for digit strings of the same
    // length.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view SPACE = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(SPACE);
    return std::string(text.substr(first, last - first + 1));
}

// The trimmed text of a file, empty when it is missing; other failures throw.
std::string read_trimmed(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // A missing file counts as empty text. Any other status error is thrown for the caller to
    // handle.
    if (ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) return {};
    if (ec) throw fs::filesystem_error("read", path, ec);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The check comes after the read, because a stream that failed to open reads as empty text and
    // would otherwise pass for a blank file.
    if (!in.is_open() || in.bad()) throw fs::filesystem_error("read", path, std::make_error_code(std::errc::io_error));
    return trimmed(text);
}

bool is_set(const std::vector<std::string>& env, std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& entry) {
        // A match needs '=' right after the name, so "LUMAR_HOMEX=..." does not count as
        // LUMAR_HOME. An entry "LUMAR_HOME=" with an empty value does count as set.
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    auto left = version_numbers(a);
    auto right = version_numbers(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto order = compare_numbers(left[i], right[i]); order != 0) return order;
    }
    // When the shared parts are equal, more numeric parts is newer: "1.0" is older than "1.0.0".
    // Versions without numbers ("dev") compare equal to each other.
    return left.size() <=> right.size();
}

bool has_version_number(std::string_view version) { return !version_numbers(version).empty(); }

std::optional<std::string> current_version(const fs::path& root) {
    try {
        std::string version = read_trimmed(root / CURRENT_FILE);
        // A blank file is treated like a missing one, as is any read error caught below. The
        // launcher then falls back to "dev".
        if (version.empty()) return std::nullopt;
        return version;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

std::optional<fs::path> agent_command(const fs::path& root, std::string_view version) {
    fs::path exe = root / (std::string(VERSION_DIR_PREFIX) + std::string(version)) / AGENT_EXE;
    std::error_code ec;
    // The error_code overload turns an unreadable path into absent rather than an exception. A
    // directory at that path also gives absent.
    if (!fs::is_regular_file(exe, ec)) return std::nullopt;
    return exe;
}

std::vector<std::string> agent_environment(const fs::path& root, std::vector<std::string> base) {
    const std::pair<std::string_view, fs::path> defaults[] = {
        {"LUMAR_HOME", root / "data"},
        {"LUMAR_MEDIAMTX", root / "bin" / MEDIAMTX_EXE},
        {"LUMAR_FFMPEG", root / "bin" / FFMPEG_EXE},
    };
    for (const auto& [name, value] : defaults) {
        // Defaults are appended only for names the launcher's own environment lacks, so an
        // inherited setting always wins.
        if (!is_set(base, name)) base.push_back(std::string(name) + "=" + value.string());
    }
    return base;
}

std::optional<std::string> rollback(const fs::path& root, std::string_view bad, std::ostream& messages) {
    std::vector<std::string> versions;
    std::string marked;
    try {
        // Listing the root can throw, and so can entry.is_directory(). Either failure, or a failed
        // read of the bad marker, ends rollback before anything is written.
        for (const auto& entry : fs::directory_iterator(root)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(VERSION_DIR_PREFIX) && entry.is_directory()) {
                versions.push_back(name.substr(VERSION_DIR_PREFIX.size()));
            }
        }
        marked = read_trimmed(root / BAD_FILE);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }

    std::vector<std::string> candidates;
    for (auto& version : versions) {
        // If bad has no numeric part (e.g. "dev"), every numbered version compares greater than
        // it, so no candidate exists and rollback gives absent.
        if (has_version_number(version) && compare_versions(version, bad) < 0 && version != marked) {
            candidates.push_back(std::move(version));
        }
    }
    // Sorting by text first and then stable-sorting newest first makes numerically equal versions
    // keep text order. For example, "1.02" and "1.2" both equal 1.2, so "1.02" is tried first.
    std::sort(candidates.begin(), candidates.end());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::string& a, const std::string& b) { return compare_versions(a, b) > 0; });

    for (const auto& candidate : candidates) {
        if (!agent_command(root, candidate)) continue;
        try {
            // The bad marker is written before the current-version file, so a failure on it leaves
            // the active version unchanged. The marker holds one version, so this overwrites any
            // earlier mark.
            os::write_atomically(root / BAD_FILE, bad);
            os::write_atomically(root / CURRENT_FILE, candidate);
        } catch (const std::exception& e) {
            messages << texts::fill(texts::ROLLBACK_FAILED, {{"version", candidate}, {"error", e.what()}}) << '\n'
                     << std::flush;
            // A write failure ends rollback at once instead of trying the next candidate.
            return std::nullopt;
        }
        messages << texts::fill(texts::ROLLED_BACK, {{"bad", bad}, {"version", candidate}}) << '\n' << std::flush;
        return candidate;
    }
    return std::nullopt;
}

}  // namespace lumar::launcher
