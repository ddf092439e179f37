// The RUTUBE login window: a browser on a profile of the agent's own, started with a
// debugging port the browser picks, watched until a login is proven, always closed.
// login and sweep block (worker threads); close_now and window_open may be called from
// any thread. Owns the one process-wide slot of the open window.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "agent/platforms/rutube_login.hpp"

namespace lumar::platforms {

inline constexpr const char* LOGIN_URL = "https://studio.rutube.ru/";
inline constexpr const char* PROFILE_DIR = "rutube-login";
// The browser writes its debugging port and its own WebSocket path here.
inline constexpr const char* PORT_FILE = "DevToolsActivePort";

struct LoginOptions {
    std::filesystem::path home{};
    // The browser to start; absent: looked up.
    std::optional<std::filesystem::path> browser{};
    CookieCheck check{};
    EventSink events{};
    LoginTimes times{};
};

// The whole login: find the browser, close a window left on the profile, start a new one,
// wait for the login, close the window. A refused or unproven login is never returned.
LoginResult login(const LoginOptions& options);

// At start-up: closes a window a killed agent left on the profile; true when one was closed.
bool sweep(const std::filesystem::path& home);

// Closes the open window at once (the agent is ending); true when one was open.
bool close_now(std::chrono::milliseconds wait = std::chrono::seconds(6));
bool window_open();

}  // namespace lumar::platforms
