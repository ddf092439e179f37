/*
 * Finds, starts and stops the login window's browser on POSIX systems. LUMAR_BROWSER is consulted
 * everywhere, but the fixed Edge and Chrome bundle paths are tried on macOS alone, so elsewhere an
 * unset or wrong setting gives nullopt.
 */
#include "agent/os/login_browser.hpp"

#include <cstdlib>

#include "agent/os/browser_lookup.hpp"

namespace lumar::os {

namespace {

constexpr std::chrono::seconds AFTER_CLOSE{5};
constexpr std::chrono::seconds UNTOLD{1};
constexpr std::chrono::seconds TERMINATE_GRACE{3};

// The error_code form turns a missing or unreadable path into false instead of an exception.
bool browser_is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::filesystem::path> find_login_browser() {
    if (const char* set = std::getenv("LUMAR_BROWSER")) {
        if (auto named = named_browser(set, browser_is_file)) return std::filesystem::path(*named);
    }
#ifdef __APPLE__
    for (const char* app : {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
                            "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"}) {
        if (browser_is_file(app)) return std::filesystem::path(app);
    }
#endif
    return std::nullopt;
}

Child start_login_browser(const std::filesystem::path& browser, const std::vector<std::string>& args) {
    SpawnOptions options{.argv = {browser.string()}, .outlives_agent = true};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return spawn(options);
}

void stop_login_browser(const Child& browser, bool closed_through_port) {
    // The wait is 5 s after a close through the port and 1 s otherwise; then comes SIGTERM with 3
    // s of grace before SIGKILL.
    auto wait = closed_through_port ? std::chrono::milliseconds(AFTER_CLOSE) : std::chrono::milliseconds(UNTOLD);
    if (browser.wait_for(wait)) return;
    stop(browser, TERMINATE_GRACE);
}

}  // namespace lumar::os
