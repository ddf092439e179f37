/*
 * Checks a Google OAuth project file, builds a PKCE sign-in for it, reads what a person pastes
 * back and trades the code for the token record. app_problem and read_app both go through
 * parse_file. new_signin makes the random state and verifier that address() and exchange_code()
 * later use, so one SignIn must last the whole attempt. read_pasted and answers decide whether
 * pasted text may go on to exchange_code, the only network call here.
 */
#include "agent/platforms/google_signin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/url.hpp>

#include <ctime>

#include "agent/base/json.hpp"
#include "agent/base/text.hpp"
#include "agent/platforms/youtube_token.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/encoding.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

// The reason used when Google's answer gives neither error_description nor error.
constexpr const char* NO_ANSWER = "Google ответил непонятно";

// RFC 7636: 32 random bytes, base64url without padding, 43 characters.
std::string b64url_bare(std::string_view bytes) {
    // b64url_encode pads with '='. For example, 32 bytes make 44 characters with one '=', stripped
    // to 43, while 24 bytes make 32 characters with no padding.
    std::string out = secrets::b64url_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::optional<json> parse_file(std::string_view bytes) {
    // The size is checked before any parsing, and a UTF-8 byte-order mark is dropped.
    if (bytes.size() > GOOGLE_APP_MAX) return std::nullopt;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    auto parsed = lumar::json::try_parse(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The text must be strictly longer than the tail, so the suffix alone is not taken as a client
    // id.
    return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}


std::optional<std::string> query_value(boost::urls::params_encoded_view params, std::string_view name) {
    for (auto param : params) {
        // Keys and values are percent-decoded, and the first matching key wins.
        if (param.key.decode() == name) return param.value.decode();
    }
    return std::nullopt;
}

}  // namespace

AppProblem app_problem(std::string_view bytes) {
    auto file = parse_file(bytes);
    if (!file) return AppProblem::bad;
    // The web check comes before read_app, which refuses web files too, so such a file gets its
    // own verdict instead of bad.
    if (file->contains("web")) return AppProblem::web;
    return read_app(bytes) ? AppProblem::none : AppProblem::bad;
}

std::optional<GoogleApp> read_app(std::string_view bytes) {
    auto file = parse_file(bytes);
    if (!file || file->contains("web")) return std::nullopt;
    auto it = file->find("installed");
    if (it == file->end() || !it->is_object()) return std::nullopt;
    GoogleApp app{lumar::json::str(*it, "client_id"), lumar::json::str(*it, "client_secret")};
    // An empty secret, or an id that does not end in GOOGLE_CLIENT_SUFFIX, rejects the file.
    if (app.client_secret.empty() || !ends_with(app.client_id, GOOGLE_CLIENT_SUFFIX)) return std::nullopt;
    return app;
}

std::string SignIn::address() const {
    boost::urls::url url(GOOGLE_AUTH_URI);
    auto params = url.params();
    params.append({"client_id", app.client_id});
    params.append({"redirect_uri", redirect_uri});
    params.append({"response_type", "code"});
    params.append({"scope", YOUTUBE_SCOPES});
    params.append({"state", state});
    // The challenge is the base64url of the SHA-256 of the verifier, without padding; the verifier
    // itself goes only to exchange_code.
    params.append({"code_challenge", b64url_bare(secrets::sha256(verifier))});
    params.append({"code_challenge_method", "S256"});
    params.append({"prompt", "consent"});
    params.append({"access_type", "offline"});
    return std::string(url.buffer());
}

SignIn new_signin(GoogleApp app, std::string redirect_uri) {
    // state is 24 random bytes (32 characters) and verifier is 32 bytes (43 characters); each call
    // gives a fresh pair.
    return {.app = std::move(app),
            .redirect_uri = std::move(redirect_uri),
            .state = b64url_bare(secrets::random_bytes(24)),
            .verifier = b64url_bare(secrets::random_bytes(32))};
}

Pasted read_pasted(std::string_view raw) {
    std::string_view text = text::trim_white(raw);
    // With no "code=" anywhere, the whole trimmed text is the bare code.
    if (text.find("code=") == std::string_view::npos) return {.code = std::string(text)};
    std::string_view query = text;
    if (auto parsed = boost::urls::parse_uri_reference(text); parsed && parsed->has_query()) {
        query = parsed->encoded_query();
    } else if (auto mark = text.find('?'); mark != std::string_view::npos) {
        query = text.substr(mark + 1);
    }
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    // A copy of its own: this Boost's query parser reads past the end of a view.
    std::string own(query);
    auto params = boost::urls::parse_query(own);
    // A query that does not parse, or that has no non-empty code, falls back to the bare text with
    // no state.
    if (!params) return {.code = std::string(text)};
    auto code = query_value(*params, "code");
    if (!code || code->empty()) return {.code = std::string(text)};
    return {.code = *code, .state = query_value(*params, "state"), .from_address = true};
}

bool answers(const Pasted& pasted, const SignIn& signin) {
    if (!pasted.from_address) return true;
    return pasted.state && !pasted.state->empty() && secrets::equal_bytes(signin.state, *pasted.state);
}

bool looks_like_code(std::string_view raw) {
    std::string_view text = text::trim_white(raw);
    // For example, a 20-character token with no blanks counts, as does any text holding code=,
    // whatever its length.
    return text.find("code=") != std::string_view::npos || (text.size() >= 20 && !text::has_white(text));
}

json exchange_code(const net::Client& http, const SignIn& signin, const std::string& code, WallTime now) {
    net::Response answer = http.send({.method = "POST",
                                      .url = GOOGLE_TOKEN_URI,
                                      .body = net::Form{.fields = {{"grant_type", "authorization_code"},
                                                                   {"code", code},
                                                                   {"client_id", signin.app.client_id},
                                                                   {"client_secret", signin.app.client_secret},
                                                                   {"redirect_uri", signin.redirect_uri},
                                                                   {"code_verifier", signin.verifier}}}});
    // Server trouble (5xx) and rate limiting (429) throw net::status_error rather than
    // SigninRefused; every other failure is treated as Google's refusal.
    if (answer.status >= 500 || answer.status == 429) throw net::status_error(answer.status);
    auto body = lumar::json::try_parse(answer.body);
    bool usable = body && body->is_object();
    // A 200 without access_token is refused too. The reason is error_description, else error, else
    // NO_ANSWER, with control characters removed.
    if (answer.status != 200 || !usable || lumar::json::str(*body, "access_token").empty()) {
        std::string reason = usable ? lumar::json::str(*body, "error_description") : std::string();
        if (reason.empty() && usable) reason = lumar::json::str(*body, "error");
        throw SigninRefused(reason.empty() ? NO_ANSWER : text::without_controls(reason));
    }
    // expires_in defaults to 3600; for example, 3599 gives an expiry 3599 s after now.
    long long lifetime = static_cast<long long>(lumar::json::number(*body, "expires_in").value_or(3600));
    json record = {{"token", (*body)["access_token"]},
                   {"refresh_token", lumar::json::str(*body, "refresh_token")},
                   {"token_uri", GOOGLE_TOKEN_URI},
                   {"client_id", signin.app.client_id},
                   {"client_secret", signin.app.client_secret},
                   {"scopes", json::array({"https://www.googleapis.com/auth/youtube",
                                           "https://www.googleapis.com/auth/youtube.force-ssl"})},
                   {"expiry", format_expiry(now + std::chrono::seconds(lifetime))}};
    return record;
}

}  // namespace lumar::platforms
