// The RUTUBE login kept in the cookies working file: its lifetime read from the `jwt`
// cookie, and its renewal under a file lock shared by every process and thread, with a
// one-hour pause after a refusal and at most one notice per 20 hours. Worker threads.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/platforms/client_context.hpp"

namespace lumar::platforms {

inline constexpr long long REFRESH_BEFORE = 432000;
inline constexpr long long RETRY_AFTER = 3600;
inline constexpr long long NAG_AFTER = 72000;

struct RutubeHooks {
    // Sends a message to the owner; called on a worker thread, so it must hand the
    // message to the event loop. Empty: the message goes to the log.
    std::function<void(const std::string&)> notify{};
    // How to log in again; cloud mode puts its own words here.
    std::string relogin_how{};
    // Where the renewal-failure state lives ("rutube_refresh.state" in the home folder).
    std::filesystem::path state_file{};
    // How long to wait for the renewal lock before skipping this renewal.
    std::chrono::milliseconds lock_wait{60'000};
    std::chrono::milliseconds lock_poll{1'000};
};

// Seconds until the token's `exp`, read without verifying it; nullopt when unreadable.
std::optional<long long> jwt_seconds_left(const std::string& jwt, long long now);
// The user number carried in the token, if any.
std::string jwt_user_number(const std::string& jwt);
// 32 random hex digits, a fresh double-submit CSRF value.
std::string random_csrf();
// "name=value; ..." for a cookie map.
std::string cookie_header(const nlohmann::json& cookies);
// What of a Studio answer may go to the log, the state file and an error text: its
// `detail` text (120 characters), else the names of its members, never their values,
// which may be tokens or keys. Any other answer (not an object) gives a fixed text.
std::string answer_detail(const nlohmann::json& answer);
// The browser-like headers of every Studio call, with the CSRF value and the cookies.
net::Headers studio_headers(const Routes& routes, const nlohmann::json& cookies, const std::string& csrf);

class RutubeSession {
public:
    RutubeSession(ClientContext context, RutubeHooks hooks);

    bool exists() const;
    // The stored cookie map; throws RutubeAuthError when it is missing or unreadable.
    nlohmann::json cookies() const;
    std::optional<long long> left() const;
    std::optional<long long> left_of(const nlohmann::json& cookies) const;
    bool refresh();

private:
    long long now() const;
    std::shared_ptr<secrets::WorkingFile> file() const;
    nlohmann::json read_state() const;
    void record_refusal(const std::string& reason);
    void tell_owner(const std::string& message) const;
    bool renew_locked();

    ClientContext context_;
    RutubeHooks hooks_;
};

}  // namespace lumar::platforms
