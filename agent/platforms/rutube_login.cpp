/*
 * Picks one RUTUBE login out of a browser's raw cookie list, and runs the polling loop that waits
 * for a person to finish logging in. usable filters the cookie objects down to unexpired jwt,
 * refreshToken and csrftoken values on the site's domain. pick_rutube then pairs a jwt with the
 * refreshToken from the same domain and path, and adds the closest csrftoken. wait_for_login
 * builds a Waiter whose loop asks the WindowProbe whether the window answers, reads and picks the
 * cookies each poll, and passes a candidate to the CookieCheck only after two polls agree on it.
 * The Waiter's fields carry the memory between polls: the first login read, a refused jwt, a pause
 * after an unanswered check, and the events already sent.
 */
#include "agent/platforms/rutube_login.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

// Upper bound on the sleep while the window has not answered yet: with the default poll of 2 s the
// loop looks every 500 ms, so a window that comes up quickly is noticed sooner.
constexpr std::chrono::milliseconds FIRST_LOOKS{500};

// Non-string values count as empty, and ASCII letters are lowered byte by byte, so " .RuTube.RU\n"
// becomes ".rutube.ru". Text of only whitespace gives an empty string.
std::string lower_trimmed(const json& value) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Drops every leading dot, so ".rutube.ru" and "..rutube.ru" both become "rutube.ru". A domain
// made only of dots becomes empty and then fails on_site.
std::string without_dots(const std::string& domain) {
    auto first = domain.find_first_not_of('.');
    return first == std::string::npos ? std::string() : domain.substr(first);
}

// Matches the site itself or a real subdomain: "studio.rutube.ru" passes, while "notrutube.ru"
// fails because the match needs the dot before the site name.
bool on_site(const std::string& bare) {
    std::string site = RUTUBE_SITE_DOMAIN;
    return bare == site || (bare.size() > site.size() && bare.ends_with("." + site));
}

// Lower ranks win in pick_rutube: a cookie set for the Studio host comes before one for the bare
// site, and any other subdomain comes last.
int rank_of(const std::string& bare) {
    if (bare == RUTUBE_STUDIO_HOST) return 0;
    if (bare == RUTUBE_SITE_DOMAIN) return 1;
    return 2;
}

// A missing or non-numeric expiry gives 0, which usable treats as a browser-session cookie that
// never counts as expired.
double expiry_of(const json& cookie) {
    auto expires = cookie.find("expires");
    return expires != cookie.end() && expires->is_number() ? expires->get<double>() : 0.0;
}

// One cookie the login may use, with where the browser keeps it.
struct Found {
    std::string name{};
    std::string value{};
    std::string place{};  // domain (leading dot kept) and path: one cookie of a name per place
    // rank_of of the bare domain, where 0 is the most preferred.
    int rank = 2;
    // Seconds since the epoch, or 0 for a session cookie.
    double expires = 0;
};

// Keeps only non-empty string values of the three needed names whose domain is on the site. Input
// order is kept, which matters because pick_rutube takes the first matching refreshToken.
std::vector<Found> usable(const std::vector<json>& cookies, long long now) {
    static const std::set<std::string> NEED = {"jwt", "refreshToken", "csrftoken"};
    std::vector<Found> out;
    for (const auto& cookie : cookies) {
        if (!cookie.is_object()) continue;
        std::string name = cookie.value("name", json()).is_string() ? cookie["name"].get<std::string>() : "";
        const json& value = cookie.contains("value") ? cookie["value"] : json();
        if (!NEED.count(name) || !value.is_string() || value.get<std::string>().empty()) continue;
        std::string domain = lower_trimmed(cookie.value("domain", json()));
        std::string bare = without_dots(domain);
        if (!on_site(bare)) continue;
        double expires = expiry_of(cookie);
        // For now = 1000, an expiry of 999 drops the cookie, while expiries of 0 and 1000 keep it.
        if (expires > 0 && expires < static_cast<double>(now)) continue;
        // An absent, non-string or empty path counts as "/", so a cookie without a path shares its
        // place with one set on "/".
        std::string path = cookie.contains("path") && cookie["path"].is_string() && !cookie["path"].get<std::string>().empty()
                               ? cookie["path"].get<std::string>()
                               : "/";
        // Domain and path are joined with a newline so that a single string comparison tests both.
        out.push_back({name, value.get<std::string>(), domain + "\n" + path, rank_of(bare), expires});
    }
    return out;
}

}  // namespace

// The keys are the cookie names themselves, which cookie_header in the session code turns back
// into a Cookie line.
json RutubeCookies::as_map() const { return {{"jwt", jwt}, {"refreshToken", refresh_token}, {"csrftoken", csrftoken}}; }

std::string_view status_name(LoginStatus status) {
    switch (status) {
        case LoginStatus::ok: return "ok";
        case LoginStatus::timeout: return "timeout";
        case LoginStatus::closed: return "closed";
        case LoginStatus::not_started: return "not_started";
        case LoginStatus::no_browser: return "no_browser";
    }
    // Reached only for a value outside the enum's named members, which then reads as not_started.
    return "not_started";
}

std::string_view event_name(LoginEvent event) {
    switch (event) {
        case LoginEvent::opened: return "opened";
        case LoginEvent::seen: return "seen";
        case LoginEvent::half: return "half";
    }
    return "opened";
}

// The winning jwt is the one with the lowest (rank, -expires, place) among those with a
// refreshToken in the same place. A Studio-host pair beats a site pair whatever their expiries.
// Between two site pairs with expiries 100 and 0, the one with 100 wins because -100 sorts first.
// Returns nullopt when no jwt has a partner or no csrftoken is usable.
std::optional<RutubeCookies> pick_rutube(const std::vector<json>& cookies, long long now) {
    auto found = usable(cookies, now);
    // A pair is a jwt and a refreshToken in one place: one server answer set both.
    const Found* best_jwt = nullptr;
    const Found* best_refresh = nullptr;
    for (const auto& jwt : found) {
        if (jwt.name != "jwt") continue;
        // Only the first refreshToken of that place in input order is taken.
        auto refresh = std::find_if(found.begin(), found.end(),
                                    [&](const Found& f) { return f.name == "refreshToken" && f.place == jwt.place; });
        if (refresh == found.end()) continue;
        auto key = [](const Found& f) { return std::make_tuple(f.rank, -f.expires, f.place); };
        if (!best_jwt || key(jwt) < key(*best_jwt)) {
            best_jwt = &jwt;
            // These pointers stay valid because found is not changed after usable returns.
            best_refresh = &*refresh;
        }
    }
    if (!best_jwt) return std::nullopt;
    const Found* best_csrf = nullptr;
    for (const auto& csrf : found) {
        if (csrf.name != "csrftoken") continue;
        // A csrftoken from the chosen pair's own place comes first (false sorts before true), then
        // by rank and place. One from another place is used only when the pair's place has none.
        auto key = [&](const Found& f) { return std::make_tuple(f.place != best_jwt->place, f.rank, f.place); };
        if (!best_csrf || key(csrf) < key(*best_csrf)) best_csrf = &csrf;
    }
    if (!best_csrf) return std::nullopt;
    return RutubeCookies{best_jwt->value, best_refresh->value, best_csrf->value};
}

namespace {

// The waiting loop's memory between polls.
class Waiter {
public:
    // Holds references to the caller's objects, so a Waiter must not outlive them; wait_for_login
    // keeps it within one call. The wait limit is measured from construction on the monotonic
    // clock.
    Waiter(WindowProbe& window, const CookieCheck& check, const EventSink& events, const LoginTimes& times,
           const WaitPorts& ports)
        : window_(window), check_(check), events_(events), times_(times), ports_(ports), start_(ports.clock.mono()) {}

    LoginResult run() {
        for (;;) {
            auto elapsed = ports_.clock.mono() - start_;
            if (elapsed > times_.wait_limit) return end(LoginStatus::timeout);
            if (!window_.answering()) {
                if (auto result = silent(elapsed)) return *result;
                continue;
            }
            misses_ = 0;
            emit(LoginEvent::opened);
            auto pages = window_.page_count();
            // A page count of 0 on two answering polls in a row closes the wait. An unreadable
            // count (nullopt) or any open page resets the run.
            empty_pages_ = pages && *pages == 0 ? empty_pages_ + 1 : 0;
            if (empty_pages_ >= 2) return end(LoginStatus::closed);
            auto candidate = read();
            if (auto proven = consider(candidate)) return *proven;
            // The half mark is measured again after the check, so the time the check took counts;
            // emit sends half only the first time.
            if (ports_.clock.mono() - start_ > times_.wait_limit / 2) emit(LoginEvent::half);
            ports_.sleep(times_.poll);
        }
    }

private:
    // The port did not answer: before the window was seen it may still be starting;
    // after, two silent polls in a row (or a dead process) mean it was closed.
    std::optional<LoginResult> silent(std::chrono::steady_clock::duration elapsed) {
        // With the defaults, a running process gets 45 s to open its window, and a process that
        // has exited ends the wait once 10 s have passed.
        if (!seen_window_) {
            bool alive = window_.process_running();
            if (elapsed > times_.start_grace || (!alive && elapsed > times_.dead_grace)) {
                auto result = end(LoginStatus::not_started);
                result.detail = alive ? "браузер не открыл окно" : "браузер сразу закрылся";
                return result;
            }
            ports_.sleep(std::min(FIRST_LOOKS, times_.poll));
            return std::nullopt;
        }
        if (++misses_ >= 2 || !window_.process_running()) return end(LoginStatus::closed);
        ports_.sleep(times_.poll);
        return std::nullopt;
    }

    // The login the window holds now; nullopt also when the cookies could not be read.
    std::optional<RutubeCookies> read(bool* failed = nullptr) {
        try {
            auto cookies = window_.cookies();
            auto now = std::chrono::duration_cast<std::chrono::seconds>(ports_.clock.wall().time_since_epoch()).count();
            auto picked = pick_rutube(cookies, now);
            // The baseline is the first reading that succeeded, even when it held no login. A
            // reading that throws leaves the baseline to the next one.
            if (!baseline_taken_) {
                baseline_ = picked;
                baseline_taken_ = true;
            }
            return picked;
        } catch (const std::exception& e) {
            log::warning(RUTUBE_LOGIN_LOG, "вход в окне не прочитался: {}", e.what());
            if (failed) *failed = true;
            return std::nullopt;
        }
    }

    // A candidate is checked only when it is non-empty, equals the previous poll's reading, has a
    // jwt not refused before, and is not the paused login still inside its pause. A different
    // login is checked at once.
    bool worth_checking(const std::optional<RutubeCookies>& candidate) const {
        if (!candidate || candidate != previous_) return false;
        if (refused_jwt_ && *refused_jwt_ == candidate->jwt) return false;
        return !(paused_ && *paused_ == *candidate && ports_.clock.mono() < pause_until_);
    }

    // Checks a candidate that two polls in a row agreed on; the proven login, if any.
    std::optional<LoginResult> consider(std::optional<RutubeCookies> candidate) {
        if (!worth_checking(candidate)) {
            previous_ = std::move(candidate);
            return std::nullopt;
        }
        // A profile that still holds an old login is checked silently: the person has
        // not done anything yet.
        if (candidate != baseline_) emit(LoginEvent::seen);
        bool accepted = false;
        try {
            accepted = check_(*candidate);
        } catch (const std::exception& e) {
            log::warning(RUTUBE_LOGIN_LOG, "RUTUBE не ответил на проверку входа: {}", error_kind(e));
            // The candidate is paused for recheck_after (15 s by default) but kept as previous_,
            // so it is checked again on the first poll after the pause.
            paused_ = candidate;
            pause_until_ = ports_.clock.mono() + times_.recheck_after;
            previous_ = std::move(candidate);
            return std::nullopt;
        }
        if (!accepted) {
            // Only the jwt is remembered, so a refused login is checked again only once its jwt
            // changes. rejected_ stays set in every later result, an ok one included.
            refused_jwt_ = candidate->jwt;
            rejected_ = true;
            log::info(RUTUBE_LOGIN_LOG, "вход в окне RUTUBE не принял — ждём другой");
            previous_ = std::move(candidate);
            return std::nullopt;
        }
        bool failed = false;
        // Reads again to see whether the proven values are still the ones in the window. If this
        // read throws, the proven candidate is returned as it is.
        auto again = read(&failed);
        if (failed || again == candidate) {
            auto result = end(LoginStatus::ok);
            result.cookies = std::move(candidate);
            return result;
        }
        // The page renewed the login meanwhile: the proven refresh token is already spent.
        previous_ = std::move(again);
        // The renewed login must match on one more poll and pass its own check.
        return std::nullopt;
    }

    // Each event goes out at most once, and opened also marks the window as seen even when there
    // is no sink.
    void emit(LoginEvent event) {
        if (emitted_.count(event)) return;
        emitted_.insert(event);
        if (event == LoginEvent::opened) seen_window_ = true;
        if (!events_) return;
        try {
            events_(event);
        } catch (const std::exception& e) {
            log::warning(RUTUBE_LOGIN_LOG, "не смог сообщить о ходе входа ({}): {}", event_name(event), error_kind(e));
        }
    }

    // Only the ok path adds cookies; every result carries whether a login was refused along the
    // way.
    LoginResult end(LoginStatus status) const { return LoginResult{.status = status, .rejected = rejected_}; }

    WindowProbe& window_;
    const CookieCheck& check_;
    const EventSink& events_;
    const LoginTimes& times_;
    const WaitPorts& ports_;
    // Monotonic start of the wait, from which every limit is measured.
    MonoTime start_;
    bool seen_window_ = false;
    // Counts silent polls after the window was seen; an answering poll resets it, so the misses
    // must be consecutive.
    int misses_ = 0;
    int empty_pages_ = 0;
    bool baseline_taken_ = false;
    // First successful reading. A login equal to it is checked without sending the seen event.
    std::optional<RutubeCookies> baseline_{};
    // Reading of the last poll, compared with the next one.
    std::optional<RutubeCookies> previous_{};
    std::optional<std::string> refused_jwt_{};
    std::optional<RutubeCookies> paused_{};
    MonoTime pause_until_{};
    bool rejected_ = false;
    std::set<LoginEvent> emitted_{};
};

}  // namespace

LoginResult wait_for_login(WindowProbe& window, const CookieCheck& check, const EventSink& events,
                           const LoginTimes& times, const WaitPorts& ports) {
    return Waiter(window, check, events, times, ports).run();
}

}  // namespace lumar::platforms
