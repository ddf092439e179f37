#include "agent/os/browser_lookup.hpp"

#include <algorithm>
#include <array>

namespace lumar::os {

namespace {

constexpr const char* LOOKUP_EDGE_EXE = "Microsoft\\Edge\\Application\\msedge.exe";
constexpr const char* LOOKUP_CHROME_EXE = "Google\\Chrome\\Application\\chrome.exe";

std::string_view lookup_trimmed(std::string_view text) {
    constexpr std::string_view cut = " \t\r\n\"";
    auto first = text.find_first_not_of(cut);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(cut);
    return text.substr(first, last - first + 1);
}

// A folder from the environment joined with a program's place under it; an unset folder
// gives nothing, so that a bare relative path is never probed.
std::string lookup_under(std::string_view folder, std::string_view program) {
    folder = lookup_trimmed(folder);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
    if (folder.empty()) return {};
    return std::string(folder) + "\\" + std::string(program);
}

}  // namespace

std::optional<std::string> named_browser(std::string_view value, const FileProbe& exists) {
    std::string named(lookup_trimmed(value));
    if (named.empty() || !exists(named)) return std::nullopt;
    return named;
}

std::vector<std::string> windows_browsers(const WindowsFolders& folders, const FileProbe& exists) {
    const std::array<std::string, 6> places = {
        lookup_under(folders.program_files_x86, LOOKUP_EDGE_EXE), lookup_under(folders.program_files, LOOKUP_EDGE_EXE),
        lookup_under(folders.local_app_data, LOOKUP_EDGE_EXE),    lookup_under(folders.program_files, LOOKUP_CHROME_EXE),
        lookup_under(folders.program_files_x86, LOOKUP_CHROME_EXE), lookup_under(folders.local_app_data, LOOKUP_CHROME_EXE),
    };
    std::vector<std::string> found;
    for (const auto& place : places) {
        if (place.empty() || !exists(place)) continue;
        // A 32-bit program on 64-bit Windows sees both ProgramFiles names point at one folder.
        if (std::find(found.begin(), found.end(), place) == found.end()) found.push_back(place);
    }
    return found;
}

}  // namespace lumar::os
