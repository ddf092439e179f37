// Waiting for a person to log in to RUTUBE in the login window: which of the browser's
// cookies make one login, when a login counts as seen, proven, refused, and how the wait
// ends. Knows no browser and no operating system; blocking, for one worker thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/base/clock.hpp"

namespace lumar::platforms {

// The site whose cookies make the login, and the Studio host within it.
inline constexpr const char* RUTUBE_SITE_DOMAIN = "rutube.ru";
inline constexpr const char* RUTUBE_STUDIO_HOST = "studio.rutube.ru";
inline constexpr const char* RUTUBE_LOGIN_LOG = "rutube.login";

// One login's session values. Never printed: there is no text form of it on purpose.
struct RutubeCookies {
    std::string jwt{};
    std::string refresh_token{};
    std::string csrftoken{};

    bool operator==(const RutubeCookies&) const = default;
    // The cookie map the RUTUBE client and the vault keep.
    nlohmann::json as_map() const;
};

enum class LoginStatus { ok, timeout, closed, not_started, no_browser };
std::string_view status_name(LoginStatus status);

struct LoginResult {
    LoginStatus status = LoginStatus::not_started;
    std::optional<RutubeCookies> cookies{};
    std::string detail{};
    // A login was seen in the window but RUTUBE refused it (another account, say).
    bool rejected = false;

    bool ok() const { return status == LoginStatus::ok && cookies.has_value(); }
};

enum class LoginEvent { opened, seen, half };
std::string_view event_name(LoginEvent event);

struct LoginTimes {
    std::chrono::milliseconds wait_limit{600'000};
    std::chrono::milliseconds poll{2'000};
    std::chrono::milliseconds start_grace{45'000};
    std::chrono::milliseconds dead_grace{10'000};
    std::chrono::milliseconds recheck_after{15'000};
};

// Proves a candidate: true when RUTUBE accepts it, false when it refuses; throws when
// RUTUBE could not be asked. It never stores anything.
using CookieCheck = std::function<bool(const RutubeCookies&)>;
// Told of each event at most once; may throw (logged and ignored).
using EventSink = std::function<void(LoginEvent)>;

// The login among the browser's cookies (objects with name, value, domain, path, expires),
// or nullopt. `now` is in seconds since the epoch.
std::optional<RutubeCookies> pick_rutube(const std::vector<nlohmann::json>& cookies, long long now);

// What the waiting loop asks of the window.
class WindowProbe {
public:
    virtual ~WindowProbe() = default;
    // Whether the debugging port answers.
    virtual bool answering() = 0;
    // How many windows (pages) it has; nullopt when that could not be read.
    virtual std::optional<std::size_t> page_count() = 0;
    // Every cookie; throws when they could not be read.
    virtual std::vector<nlohmann::json> cookies() = 0;
    virtual bool process_running() = 0;
};

struct WaitPorts {
    const Clock& clock;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Polls the window until a login is proven, the window is closed or never opened, or the
// limit passes.
LoginResult wait_for_login(WindowProbe& window, const CookieCheck& check, const EventSink& events,
                           const LoginTimes& times, const WaitPorts& ports);

}  // namespace lumar::platforms
