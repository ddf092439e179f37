/*
 * Produces a bearer token from the stored token record, re-reading the file on every call. A token
 * valid for more than another minute is returned as stored. Otherwise the refresh token, client id
 * and secret from the same record are posted to Google's token endpoint. The new access token, its
 * expiry and any new refresh token are then written into the record, which goes back to the file
 * with all other fields kept.
 */
#include "agent/platforms/youtube_token.hpp"

#include <spdlog/fmt/fmt.h>

#include <ctime>

#include "agent/base/json.hpp"
#include "agent/platforms/client_texts.hpp"
#include "agent/platforms/errors.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

// Renew a little before the end so a token does not run out in the middle of a call.
constexpr std::chrono::seconds EARLY{60};

// Reads the date and time to whole seconds as UTC; anything after, such as fractional seconds or a
// zone letter, is ignored, and text that does not match gives no expiry.
std::optional<WallTime> parse_expiry(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return std::nullopt;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::string format_expiry(WallTime at) {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string YouTubeToken::access() {
    auto file = context_.config->yt_token_file();
    if (!file->exists()) throw YouTubeAuthError(texts::YT_NO_TOKEN);
    auto record = lumar::json::try_parse(file->read_text());
    if (!record || !record->is_object()) throw YouTubeAuthError(texts::YT_NO_TOKEN);

    std::string token = lumar::json::str(*record, "token");
    std::string refresh = lumar::json::str(*record, "refresh_token");
    auto expiry = parse_expiry(lumar::json::str(*record, "expiry"));
    WallTime now = context_.clock->wall();
    // For example, with now at 10:00:00 and expiry at 10:00:50, the expiry is before 10:01:00 and
    // the token is renewed. An expiry that cannot be parsed never counts as expired, so then only
    // an empty token forces renewal.
    bool expired = token.empty() || (expiry && *expiry <= now + EARLY);
    if (!expired) return token;
    if (refresh.empty()) {
        if (token.empty()) throw YouTubeAuthError(texts::YT_NO_TOKEN);
        return token;  // nothing to renew with: Google decides
    }

    net::Response answer = context_.http->send(
        {.method = "POST",
         .url = GOOGLE_TOKEN_URI,
         .body = net::Form{.fields = {{"grant_type", "refresh_token"},
                                      {"client_id", lumar::json::str(*record, "client_id")},
                                      {"client_secret", lumar::json::str(*record, "client_secret")},
                                      {"refresh_token", refresh}}}});
    auto body = lumar::json::try_parse(answer.body);
    // Server errors and 429 are thrown as network errors, kept apart from a refused login, and
    // checked before the body is judged.
    if (answer.status >= 500 || answer.status == 429) throw net::status_error(answer.status);
    if (answer.status != 200 || !body || !body->is_object() || lumar::json::str(*body, "access_token").empty()) {
        std::string reason = body && body->is_object() ? lumar::json::str(*body, "error") : std::string();
        throw YouTubeAuthError(fmt::format(fmt::runtime(texts::YT_LOGIN_REFUSED),
                                           reason.empty() ? "HTTP " + std::to_string(answer.status) : reason));
    }
    (*record)["token"] = (*body)["access_token"];
    // Without expires_in, the new token is taken to last 3600 seconds, counted from the clock
    // reading made before the request.
    long long lifetime = static_cast<long long>(lumar::json::number(*body, "expires_in").value_or(3600));
    (*record)["expiry"] = format_expiry(now + std::chrono::seconds(lifetime));
    // A refresh token in the answer replaces the stored one; otherwise the stored one is kept.
    if (std::string fresh = lumar::json::str(*body, "refresh_token"); !fresh.empty()) (*record)["refresh_token"] = fresh;
    // Invalid UTF-8 in the record is replaced instead of making the dump throw, so the renewed
    // token is still saved.
    file->write_text(record->dump(-1, ' ', false, json::error_handler_t::replace));
    return (*record)["token"];
}

}  // namespace lumar::platforms
