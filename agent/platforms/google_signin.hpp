// Google's sign-in for installed applications, as the YouTube connection needs it: the
// church's own project file checked, the sign-in address with a random state and a PKCE
// proof (S256), and the code exchanged for the token record the YouTube client reads.
// The sign-in and token addresses are fixed here; the project file never chooses them.
// Pure functions and one blocking call (the exchange, for worker threads).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "agent/base/clock.hpp"
#include "agent/net/http.hpp"
#include "agent/platforms/errors.hpp"

namespace lumar::platforms {

inline constexpr const char* GOOGLE_AUTH_URI = "https://accounts.google.com/o/oauth2/auth";
// How every Google OAuth client identifier ends.
inline constexpr std::string_view GOOGLE_CLIENT_SUFFIX = ".apps.googleusercontent.com";
inline constexpr std::string_view YOUTUBE_SCOPES =
    "https://www.googleapis.com/auth/youtube https://www.googleapis.com/auth/youtube.force-ssl";
// The largest project file taken.
inline constexpr std::size_t GOOGLE_APP_MAX = 65536;

// What is wrong with a project file: nothing, not a desktop client's file at all, or a
// web application's (which cannot sign in this way).
enum class AppProblem { none, bad, web };

struct GoogleApp {
    std::string client_id{};
    std::string client_secret{};
};

AppProblem app_problem(std::string_view bytes);
// The client of a good project file (a byte-order mark allowed); nullopt otherwise.
std::optional<GoogleApp> read_app(std::string_view bytes);

// Google refused the code; the text is Google's own `error_description` or `error`.
class SigninRefused : public PlatformError {
public:
    using PlatformError::PlatformError;
    std::string kind() const override { return "SigninRefused"; }
};

// One sign-in attempt: what Google must send back (`state`) and the proof kept for the
// exchange (`verifier`).
struct SignIn {
    GoogleApp app{};
    std::string redirect_uri{};
    std::string state{};
    std::string verifier{};

    // The address the person opens: consent asked every time and offline access, so a
    // refresh token is always issued.
    std::string address() const;
};

SignIn new_signin(GoogleApp app, std::string redirect_uri);

// What a person pasted after the browser failed to reach the catcher: the `code` and
// `state` of the address, or the bare text as the code.
struct Pasted {
    std::string code{};
    std::optional<std::string> state{};
    // The code came out of an address, which Google always sends back with the state.
    bool from_address = false;
};
Pasted read_pasted(std::string_view text);
// Whether what was pasted may answer this sign-in: an address only with the sign-in's own
// state, as the catcher demands; a bare code carries none and is taken as it is.
bool answers(const Pasted& pasted, const SignIn& signin);
// Holds "code=", or is at least 20 characters without blanks.
bool looks_like_code(std::string_view text);

// Exchanges the code at Google's token endpoint (blocking). The record has the fields
// the YouTube client reads: token, refresh_token, client_id, client_secret, expiry,
// token_uri and scopes. Throws SigninRefused for Google's no, net::Error otherwise.
nlohmann::json exchange_code(const net::Client& http, const SignIn& signin, const std::string& code, WallTime now);

}  // namespace lumar::platforms
