/*
 * Checks windows_browsers, which builds candidate browser paths from up to three Windows folders,
 * probes each one through a FileProbe, and returns those that exist in a fixed order. It also
 * checks named_browser, which cleans up a configured path and returns it only if the probe finds
 * it. No real filesystem is touched.
 */
#include "agent/os/browser_lookup.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lumar::os {
namespace {

constexpr const char* PF = "C:\\Program Files";
constexpr const char* PF86 = "C:\\Program Files (x86)";
constexpr const char* LOCAL = "C:\\Users\\Иван\\AppData\\Local";

const std::string EDGE_86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string EDGE_PF = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string EDGE_LOCAL = "C:\\Users\\Иван\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string CHROME_PF = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const std::string CHROME_86 = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
const std::string CHROME_LOCAL = "C:\\Users\\Иван\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";

// The probe reports true only for paths in the given set, compared exactly as strings.
FileProbe present_files(std::set<std::string> files) {
    return [files = std::move(files)](const std::string& path) { return files.count(path) > 0; };
}

TEST(BrowserLookup, WindowsPlacesInOrderEdgeFirst) {
    const WindowsFolders all{.program_files = PF, .program_files_x86 = PF86, .local_app_data = LOCAL};
    struct Case {
        const char* name;
        WindowsFolders folders;
        std::set<std::string> files;
        std::vector<std::string> found;
    };
    // The first case pins the order: Edge under Program Files (x86), then Program Files, then the
    // local app data folder, followed by Chrome under Program Files, Program Files (x86), and then
    // local app data.
    const Case cases[] = {
        {"every place filled",
         all,
         {EDGE_86, EDGE_PF, EDGE_LOCAL, CHROME_PF, CHROME_86, CHROME_LOCAL},
         {EDGE_86, EDGE_PF, EDGE_LOCAL, CHROME_PF, CHROME_86, CHROME_LOCAL}},
        {"Chrome only, in the person's own folder", all, {CHROME_LOCAL}, {CHROME_LOCAL}},
        {"Edge in its usual place beats Chrome", all, {CHROME_PF, EDGE_86}, {EDGE_86, CHROME_PF}},
        {"nothing installed", all, {}, {}},
        {"unset folders are never probed as relative paths",
         {.program_files = PF},
         {EDGE_PF, "\\Microsoft\\Edge\\Application\\msedge.exe", "Microsoft\\Edge\\Application\\msedge.exe"},
         {EDGE_PF}},
        {"a trailing separator and blanks around the folder",
         {.program_files = "  C:\\Program Files\\ ", .program_files_x86 = "C:\\Program Files (x86)/"},
         {EDGE_86, CHROME_PF},
         {EDGE_86, CHROME_PF}},
        {"both names for one folder, as a 32-bit program sees them: each browser once",
         {.program_files = PF86, .program_files_x86 = PF86},
         {EDGE_86, CHROME_86},
         {EDGE_86, CHROME_86}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_browsers(c.folders, present_files(c.files)), c.found);
    }
}

TEST(BrowserLookup, TheNamedBrowserWhenItExists) {
    const std::string chromium = "/usr/bin/chromium";
    struct Case {
        const char* value;
        std::optional<std::string> found;
    };
    // Blanks, a trailing newline and surrounding double quotes are stripped before probing. A
    // value that is empty or becomes empty after stripping finds nothing.
    const Case cases[] = {
        {"/usr/bin/chromium", chromium},
        {"  \"/usr/bin/chromium\"\n", chromium},
        {"/usr/bin/chromium-missing", std::nullopt},
        {"  \"\" ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(named_browser(c.value, present_files({chromium})), c.found);
    }
}

}  // namespace
}  // namespace lumar::os
