/*
 * Keeps the stored RUTUBE login alive: reads the cookie map from the working file, works out from
 * the jwt payload how long it has left, and renews it through the Studio refresh route. refresh
 * first honours the pause left by a recent refusal in the optional state file. It then takes a
 * file lock beside the cookie file before renew_locked re-reads the map, posts it and merges the
 * Set-Cookie values back into the file. A refused renewal is written to the state file, which also
 * limits how often the owner is told, through the notify hook or the log. The free helpers decode
 * jwt payloads and build the Studio's headers and Cookie line.
 */
#include "agent/platforms/rutube_session.hpp"

#include <openssl/rand.h>
#include <spdlog/fmt/fmt.h>

#include <strings.h>

#include <thread>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/os/file_lock.hpp"
#include "agent/platforms/client_texts.hpp"
#include "agent/platforms/errors.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

constexpr std::string_view SESSION_LOG = "rutube";
// Time limit for one refresh request.
constexpr std::chrono::milliseconds RENEW_TIMEOUT{30'000};

// Accepts both the URL-safe and the standard alphabet, pads to a multiple of four and stops at the
// first '='; any other character gives nullopt. bits counts the buffered bits beyond one byte,
// starting at -8, so a byte comes out after every 8 bits: "TWE" pads to "TWE=" and yields "Ma".
std::optional<std::string> base64url_decode(std::string text) {
    while (text.size() % 4) text += '=';
    std::string out;
    int val = 0, bits = -8;
    for (char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '-' || c == '+') d = 62;
        else if (c == '_' || c == '/') d = 63;
        else if (c == '=') break;
        else return std::nullopt;
        val = (val << 6) | d;
        bits += 6;
        if (bits >= 0) {
            out.push_back(char((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Decodes the middle segment of a jwt as a JSON object; with no second dot, everything after the
// first dot is taken. A missing dot, a bad character, unparsable JSON or a non-object all give
// nullopt.
std::optional<json> jwt_payload(const std::string& jwt) {
    auto first = jwt.find('.');
    if (first == std::string::npos) return std::nullopt;
    auto second = jwt.find('.', first + 1);
    auto decoded = base64url_decode(jwt.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                    : second - first - 1));
    if (!decoded) return std::nullopt;
    auto payload = lumar::json::try_parse(*decoded);
    if (!payload || !payload->is_object()) return std::nullopt;
    return payload;
}

std::string cut(std::string_view text, size_t n) { return utf8::cut(text, n); }

// The text is used as a runtime format pattern, with arg as its one argument.
void say(spdlog::level::level_enum level, const char* text, const std::string& arg) {
    log::write(SESSION_LOG, level, fmt::format(fmt::runtime(text), arg));
}

// Tries at least once even with a zero wait, then retries every poll until the wait has passed.
// Returns nullopt when no try succeeded in time.
std::optional<os::FileLock> hold_lock(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                     std::chrono::milliseconds poll) {
    auto give_up = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto lock = os::FileLock::try_hold(path)) return lock;
        if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace

// For exp 1000 and now 400 this gives 600, and a negative result means the jwt has expired. A
// fractional exp is cut toward zero. An exp of 0, a missing or non-numeric exp, or an unreadable
// jwt all give nullopt.
std::optional<long long> jwt_seconds_left(const std::string& jwt, long long now) {
    auto payload = jwt_payload(jwt);
    if (!payload) return std::nullopt;
    auto exp = payload->find("exp");
    if (exp == payload->end() || !exp->is_number()) return std::nullopt;
    auto value = exp->get<double>();
    if (value == 0) return std::nullopt;
    return static_cast<long long>(value) - now;
}

// Tries the keys in this order and returns the first value made only of digits, taken from an
// integer or a string: with user_id "abc" and sub 42 it returns "42". A negative integer fails the
// digit test, and when nothing matches the result is empty.
std::string jwt_user_number(const std::string& jwt) {
    auto payload = jwt_payload(jwt);
    if (!payload) return {};
    for (const char* key : {"user_id", "userId", "uid", "id", "sub"}) {
        auto it = payload->find(key);
        if (it == payload->end()) continue;
        std::string text = it->is_number_integer() ? std::to_string(it->get<long long>())
                           : it->is_string()       ? it->get<std::string>()
                                                   : std::string();
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return text;
    }
    return {};
}

// 16 random bytes become 32 lowercase hex characters; a failed RAND_bytes throws PlatformError.
std::string random_csrf() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw PlatformError("RUTUBE: нет случайных чисел");
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Joins string members as name=value with "; " between them. Other members are skipped, and an
// empty map gives an empty line. Values go in as stored, without quoting.
std::string cookie_header(const json& cookies) {
    std::string out;
    for (const auto& [name, value] : cookies.items()) {
        if (!value.is_string()) continue;
        if (!out.empty()) out += "; ";
        out += name + "=" + value.get<std::string>();
    }
    return out;
}

// Gives the answer's detail text, or else only the names of its fields and never their values,
// each cut to 120 characters. A non-object or an empty object gives the empty-answer text.
std::string answer_detail(const json& answer) {
    if (!answer.is_object()) return texts::RT_ANSWER_EMPTY;
    auto detail = answer.find("detail");
    if (detail != answer.end() && detail->is_string() && !detail->get<std::string>().empty())
        return cut(detail->get<std::string>(), 120);
    std::string names;
    for (const auto& [name, value] : answer.items()) names += (names.empty() ? "" : ", ") + name;
    if (names.empty()) return texts::RT_ANSWER_EMPTY;
    return cut(fmt::format(fmt::runtime(texts::RT_ANSWER_FIELDS), names), 120);
}

// The csrf argument goes in the X-CSRFToken header while the map goes in the Cookie line;
// renew_locked passes the map's own csrftoken.
net::Headers studio_headers(const Routes& routes, const json& cookies, const std::string& csrf) {
    return {{"User-Agent", routes.text(routes::RUTUBE_USER_AGENT)},
            {"Referer", routes.text(routes::RUTUBE_REFERER)},
            {"Origin", routes.text(routes::RUTUBE_ORIGIN)},
            {"Accept", "application/json"},
            {"X-CSRFToken", csrf},
            {"Cookie", cookie_header(cookies)}};
}

RutubeSession::RutubeSession(ClientContext context, RutubeHooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)) {
    // An empty relogin_how is replaced by the default text that ends every notice.
    if (hooks_.relogin_how.empty()) hooks_.relogin_how = texts::RELOGIN_HOW_DEFAULT;
}

long long RutubeSession::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(context_.clock->wall().time_since_epoch()).count();
}

// Asked of the config on each call rather than kept.
std::shared_ptr<secrets::WorkingFile> RutubeSession::file() const { return context_.config->rutube_cookies_file(); }

bool RutubeSession::exists() const { return file()->exists(); }

// A missing file, unparsable text and a non-object all throw RutubeAuthError, so callers see one
// kind of failure for "no usable login".
json RutubeSession::cookies() const {
    auto f = file();
    if (!f->exists()) throw RutubeAuthError(texts::RT_NO_LOGIN);
    auto parsed = lumar::json::try_parse(f->read_text());
    if (!parsed || !parsed->is_object()) throw RutubeAuthError(texts::RT_NO_LOGIN);
    return *parsed;
}

// Gives nullopt when the map has no string jwt or its exp cannot be read.
std::optional<long long> RutubeSession::left_of(const json& cookies) const {
    auto jwt = cookies.find("jwt");
    if (jwt == cookies.end() || !jwt->is_string()) return std::nullopt;
    return jwt_seconds_left(jwt->get<std::string>(), now());
}

// Any failure while reading counts as an unknown time left.
std::optional<long long> RutubeSession::left() const {
    try {
        return left_of(cookies());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// With no state file configured, or an unreadable or malformed one, an empty object comes back, so
// neither the pause nor the notice limit applies.
json RutubeSession::read_state() const {
    if (hooks_.state_file.empty()) return json::object();
    try {
        auto text = files::read(hooks_.state_file);
        auto parsed = text ? lumar::json::try_parse(*text) : std::nullopt;
        if (parsed && parsed->is_object()) return *parsed;
    } catch (const std::exception&) {
    }
    return json::object();
}

bool RutubeSession::refresh() {
    if (!exists()) return false;
    auto state = read_state();
    // No request is made within RETRY_AFTER seconds of a recorded refusal; a successful renewal
    // deletes the state file, which lifts this pause.
    if (auto last = lumar::json::number(state, "last_fail"); last && now() - static_cast<long long>(*last) < RETRY_AFTER)
        return false;
    // Two renewals at once would spend the same single-use refresh token and lose the
    // login for good, so no renewal ever runs without the lock: when it cannot be had in
    // time, this renewal is skipped and a later call tries again.
    auto lock = hold_lock(file()->with_suffix(".lock")->disk_path(), hooks_.lock_wait, hooks_.lock_poll);
    // When the lock stays held past lock_wait, this call returns false without touching the login.
    if (!lock) {
        log::write(SESSION_LOG, spdlog::level::warn, texts::RT_LOG_RENEW_NO_LOCK);
        return false;
    }
    return renew_locked();
}

// Runs only under the lock, so the file is read again here: another holder may have renewed it
// since refresh looked.
bool RutubeSession::renew_locked() {
    json map;
    try {
        map = cookies();
    } catch (const RutubeAuthError&) {
        return false;  // no readable login: nothing to renew
    }
    // More than REFRESH_BEFORE seconds left counts as success with nothing to do. A jwt whose exp
    // cannot be read goes on to renewal.
    if (auto left = left_of(map); left && *left > REFRESH_BEFORE) return true;  // another process renewed

    const Routes& routes = *context_.routes;
    std::string csrf = lumar::json::str(map, "csrftoken");
    net::Response answer;
    try {
        // A POST with no body; the login travels only in the headers built from the map.
        answer = context_.http->send({.method = "POST",
                                      .url = routes.text(routes::RUTUBE_REFRESH),
                                      .headers = studio_headers(routes, map, csrf),
                                      .timeout = RENEW_TIMEOUT});
    } catch (const net::Error& e) {
        // Network failures are logged and return false without recording a refusal, so the next
        // call tries again with no pause.
        if (e.failure() != net::Failure::status) {
            say(spdlog::level::warn, texts::RT_LOG_RENEW_NET, cut(e.what(), 120));
            return false;
        }
        // A redirect: the renewal did not happen, and no cookie went anywhere else.
        answer.status = e.status();
    }

    // Collects the cookies the answer sets: for "jwt=abc; Path=/; HttpOnly" only "abc" is kept,
    // under "jwt". Header names match in any letter case, a later header with the same cookie name
    // overwrites an earlier one, and a pair with no name is skipped.
    json fresh = json::object();
    for (const auto& header : answer.headers) {
        if (!(header.name.size() == 10 && strncasecmp(header.name.c_str(), "set-cookie", 10) == 0)) continue;
        std::string pair = header.value.substr(0, header.value.find(';'));
        auto eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        fresh[std::string(text::trim(pair.substr(0, eq)))] = pair.substr(eq + 1);
    }
    // Success needs status 200 or 201 plus a new jwt. A success status without a jwt, any other
    // status, and a status error from the catch above all take the refusal path.
    if ((answer.status != 200 && answer.status != 201) || !fresh.contains("jwt")) {
        // A refusal's body may carry the very tokens that were sent or set.
        auto body = lumar::json::try_parse(answer.body);
        std::string reason = answer_detail(body ? *body : json());
        log::write(SESSION_LOG, spdlog::level::warn,
                   fmt::format(fmt::runtime(texts::RT_LOG_RENEW_NOT), answer.status, reason));
        record_refusal(reason);
        return false;
    }
    // update overwrites the sent values with the new ones and keeps those that were not set again,
    // such as a csrftoken the answer left alone.
    map.update(fresh);
    // Invalid UTF-8 is replaced instead of making dump throw, so the merged login still reaches
    // the file.
    file()->write_text(map.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!hooks_.state_file.empty()) {
        std::error_code ignored;
        // Removing the state ends the refusal pause and resets the notice limit, so the next
        // refusal tells the owner at once.
        std::filesystem::remove(hooks_.state_file, ignored);
    }
    return true;
}

// A missing last_nag counts as 0, so the first refusal tells the owner, and a refusal within
// NAG_AFTER after that only updates last_fail and why. With no state file nothing persists, so
// every refusal tells the owner.
void RutubeSession::record_refusal(const std::string& reason) {
    auto state = read_state();
    long long at = now();
    state["last_fail"] = at;
    state["why"] = cut(reason, 200);
    long long last_nag = static_cast<long long>(lumar::json::number(state, "last_nag").value_or(0));
    if (at - last_nag > NAG_AFTER) {
        state["last_nag"] = at;
        say(spdlog::level::warn, texts::RT_LOG_RENEW_REFUSED, cut(reason, 120));
        // Days left are shown with one decimal, so 129600 seconds left reads 1.5. No known time,
        // or none left, picks the gone text.
        auto left = this->left();
        std::string message = std::string(texts::RT_NAG_HEAD) + "\n\n" +
                              (left && *left > 0 ? fmt::format(fmt::runtime(texts::RT_NAG_LEFT),
                                                               fmt::format("{:.1f}", double(*left) / 86400))
                                                 : std::string(texts::RT_NAG_GONE)) +
                              texts::RT_NAG_TAIL + hooks_.relogin_how;
        tell_owner(message);
    }
    if (hooks_.state_file.empty()) return;
    try {
        std::filesystem::create_directories(hooks_.state_file.parent_path());
        files::write_private(hooks_.state_file, state.dump());
    } catch (const std::exception&) {
        // The pause and the notice limit are lost for this once; nothing else depends on them.
    }
}

// Without a notify hook, the message goes to the log on one line with newlines shown as " | ". A
// hook that throws is logged, and the exception does not reach the renewal.
void RutubeSession::tell_owner(const std::string& message) const {
    if (!hooks_.notify) {
        std::string flat = message;
        for (size_t at = 0; (at = flat.find('\n', at)) != std::string::npos;) flat.replace(at, 1, " | ");
        log::write(SESSION_LOG, spdlog::level::warn, "[rutube] " + flat);
        return;
    }
    try {
        hooks_.notify(message);
    } catch (const std::exception& e) {
        say(spdlog::level::warn, texts::RT_LOG_NOTIFY_FAILED, cut(e.what(), 120));
    }
}

}  // namespace lumar::platforms
