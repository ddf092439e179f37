// The YouTube OAuth token kept in its working file: loaded, renewed with Google's fixed
// token endpoint when it has expired, and written back at once keeping everything else
// in the record (the refresh token above all). Worker threads; owns nothing in memory.
#pragma once

#include <string>

#include "agent/platforms/client_context.hpp"

namespace lumar::platforms {

// Google's token endpoint, the only address the refresh token is ever sent to: the
// record's own token_uri is never followed, so a crafted file cannot redirect it.
inline constexpr const char* GOOGLE_TOKEN_URI = "https://oauth2.googleapis.com/token";

// The expiry time as the stored token record writes it (UTC, ISO 8601).
std::string format_expiry(WallTime at);

class YouTubeToken {
public:
    explicit YouTubeToken(ClientContext context) : context_(std::move(context)) {}

    // A usable bearer token, renewed first when the stored one has expired. Throws
    // YouTubeAuthError when the record is missing or Google refuses the renewal, and
    // net::Error on network trouble or Google's 5xx and 429.
    std::string access();

private:
    ClientContext context_;
};

}  // namespace lumar::platforms
