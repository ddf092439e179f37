/*
 * Client for the RUTUBE Studio API, where every authenticated call goes through studio(). studio
 * takes the session's cookies, refreshed first when little time is left, adds a CSRF token when
 * missing and sends the request with the Studio headers. It turns redirects and 401/403 into a
 * login error and 429 into a rate error. create_broadcast runs create, switches the permanent key
 * on, reads the stream's address and key, then uploads a cover. prepare_broadcast and take_key
 * split that sequence into two steps. The check, listing, liveness and channel-name methods use
 * the same request builder; some of them swallow failures on purpose.
 */
#include "agent/platforms/rutube.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/platforms/client_texts.hpp"
#include "agent/platforms/errors.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

constexpr std::string_view RUTUBE_LOG = "rutube";
constexpr const char* SITE = "https://rutube.ru";
// Timeouts: 30 s for Studio calls and cover uploads, 20 s for testing candidate cookies, 10 s for
// each channel-name lookup.
constexpr std::chrono::milliseconds CALL_TIMEOUT{30'000};
constexpr std::chrono::milliseconds ALIVE_TIMEOUT{20'000};
constexpr std::chrono::milliseconds CHANNEL_TIMEOUT{10'000};

// The texts are plain char pointers, so they are formatted as runtime format strings.
template <class... A>
std::string format(const char* text, A&&... args) {
    return fmt::format(fmt::runtime(text), std::forward<A>(args)...);
}

// Ids go into request paths, so only the Studio's own form is let through.
const std::string& need_id(const std::string& id) {
    // Returns the argument itself, so it can sit inline in a path string; a bad id throws before
    // any request is sent.
    if (!rutube_id(id)) throw PlatformError(texts::RT_BAD_ID);
    return id;
}

// Example: {"wait", "actual"} gives "wait,actual"; an empty list gives "".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// A body that is not JSON becomes an empty object. Callers then find no fields: create throws
// RT_NO_ID and verify_broadcast reports the broadcast as not there.
json parse_answer(const std::string& body) {
    auto parsed = lumar::json::try_parse(body);
    return parsed ? *parsed : json::object();
}

// The id a listing row names: the first of id, video_id, video (an id or a record).
std::string row_id(const json& row) {
    for (const char* key : {"id", "video_id", "video"}) {
        auto it = row.find(key);
        if (it == row.end()) continue;
        // A string that is not a valid id is skipped and the next key is tried.
        if (it->is_string() && rutube_id(it->get<std::string>())) return it->get<std::string>();
        if (it->is_object()) {
            std::string inner = lumar::json::str(*it, "id");
            if (rutube_id(inner)) return inner;
        }
    }
    return {};
}

std::string short_name(const json& record) {
    if (!record.is_object()) return {};
    std::string name = lumar::json::str(record, "name");
    // A blank name falls back to the title; the result is trimmed and cut to 80 by utf8::cut.
    if (std::string(text::trim(name)).empty()) name = lumar::json::str(record, "title");
    return utf8::cut(text::trim(name), 80);
}

}  // namespace

bool rutube_id(std::string_view id) {
    // Exactly 32 lowercase hex digits; an uppercase digit fails.
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string rutube_status_words(const std::string& status) {
    static const std::map<std::string, std::string> WORDS = {
        {"wait", "ждёт потока"}, {"actual", "ИДЁТ ЭФИР"},   {"done", "завершён"},
        {"deleted", "удалён"},   {"disable", "отключён"}, {"fin_err", "завершён с ошибкой"}};
    auto it = WORDS.find(status);
    // An unknown status is shown as the raw word.
    return it == WORDS.end() ? status : it->second;
}

Rutube::Rutube(ClientContext context, RutubeHooks hooks)
    : Platform(RUTUBE), context_(context), session_(std::move(context), std::move(hooks)) {}

// The watch address is built on the fixed site, not on a server-replaceable route.
std::string Rutube::watch_url(const std::string& id) const { return std::string(SITE) + "/video/" + id + "/"; }

std::string Rutube::url(const Call& call) const {
    // The RUTUBE_API route has its trailing slashes stripped by its check, so appending a path
    // that starts with "/" gives one slash. Example: ".../api" plus "/v2/video/stream/owner/" plus
    // "?page=1&per_page=1".
    std::string out = context_.routes->text(routes::RUTUBE_API) + call.path;
    char sep = '?';
    for (const auto& [name, value] : call.query) {
        out += sep + text::percent_encode(name) + "=" + text::percent_encode(value);
        sep = '&';
    }
    return out;
}

json Rutube::cookies_for_call() {
    json cookies = session_.cookies();
    // The refresh runs only when the time left is known and below REFRESH_BEFORE. When it is
    // unknown or the refresh fails, the old cookies go out and the server decides.
    if (auto left = session_.left_of(cookies); left && *left < REFRESH_BEFORE && session_.refresh())
        cookies = session_.cookies();
    return cookies;
}

json Rutube::studio(const Call& call) {
    json cookies = cookies_for_call();
    // The Studio only compares the header with the cookie, so a fresh value serves
    // when the browser left none; the working file is not changed.
    if (lumar::json::str(cookies, "csrftoken").empty()) cookies["csrftoken"] = random_csrf();
    net::Request request{.method = call.method,
                         .url = url(call),
                         .headers = studio_headers(*context_.routes, cookies, cookies["csrftoken"]),
                         .timeout = CALL_TIMEOUT};
    if (call.body) request.body = net::json_body(*call.body);
    net::Response answer;
    try {
        answer = context_.http->send(request);
    } catch (const net::Error& e) {
        // A redirect from the Studio leads to its login page: the login is gone.
        if (e.failure() == net::Failure::status && e.status() >= 300 && e.status() < 400)
            throw RutubeAuthError(format(texts::RT_REFUSED, e.status()));
        throw;
    }
    // These statuses are checked before expect_ok, so they raise RUTUBE-specific errors rather
    // than a generic one.
    if (answer.status == 401 || answer.status == 403) throw RutubeAuthError(format(texts::RT_REFUSED, answer.status));
    if (answer.status == 429) throw PlatformError(texts::RT_TOO_MANY);
    net::expect_ok(answer);
    return parse_answer(answer.body);
}

std::string Rutube::create(const std::string& title, const std::string& description) {
    // push_auto_start and save_stream ask the Studio to start the broadcast when a stream arrives
    // and to keep the recording. The category comes from the current routes.
    json body = {{"stream_status", "wait"},
                 {"title", title},
                 {"description", description},
                 {"category", context_.routes->number(routes::RUTUBE_CATEGORY)},
                 {"is_adult", false},
                 {"is_hidden", false},
                 {"push_auto_start", true},
                 {"save_stream", true}};
    json answer = studio({.method = "POST", .path = "/v2/video/create/stream/", .body = body});
    // The id is taken from "video" first, then "id", and only when it has the Studio's form.
    for (const char* key : {"video", "id"}) {
        auto it = answer.find(key);
        if (it != answer.end() && it->is_string() && rutube_id(it->get<std::string>())) return it->get<std::string>();
    }
    // The answer may hold the new broadcast's stream key: only a short detail goes on.
    throw PlatformError(format(texts::RT_NO_ID, answer_detail(answer)));
}

void Rutube::switch_key_on(const std::string& id) {
    // Only is_active: asking for a new key would break every pusher holding the old one
    // and spend one of the channel's few key generations.
    studio({.method = "POST", .path = "/v1/video/stream/" + need_id(id) + "/permkey/", .body = json{{"is_active", true}}});
}

RutubeStream Rutube::get_stream(const std::string& video_id) {
    json raw = studio({.path = "/v2/video/stream/" + need_id(video_id) + "/"});
    // Missing fields stay empty: the address comes from input_servers.primary, the key from
    // input_key_gen.
    RutubeStream stream{.video_id = video_id, .rtmp_url = {}, .stream_key = {}, .key_type = {}, .raw = raw};
    if (raw.is_object()) {
        if (auto servers = raw.find("input_servers"); servers != raw.end() && servers->is_object())
            stream.rtmp_url = lumar::json::str(*servers, "primary");
        stream.stream_key = lumar::json::str(raw, "input_key_gen");
        stream.key_type = lumar::json::str(raw, "key_type");
    }
    return stream;
}

void Rutube::set_cover(const std::string& id, const std::optional<std::filesystem::path>& cover) {
    // Without a regular file there is nothing to upload. Upload errors are only logged, so a cover
    // never costs the broadcast.
    if (!cover || !std::filesystem::is_regular_file(*cover)) return;
    try {
        json cookies = cookies_for_call();
        if (lumar::json::str(cookies, "csrftoken").empty()) cookies["csrftoken"] = random_csrf();
        net::Multipart form{.parts = {net::Part{.name = "file",
                                                .data = {},
                                                .file = *cover,
                                                .filename = cover->filename().string(),
                                                .content_type = "image/jpeg"}}};
        net::Request request{.method = "POST",
                             .url = url({.method = "POST", .path = "/video/" + need_id(id) + "/thumbnail/",
                                         .query = {{"client", "vulp"}}}),
                             .headers = studio_headers(*context_.routes, cookies, cookies["csrftoken"]),
                             .body = std::move(form),
                             .timeout = CALL_TIMEOUT};
        net::expect_ok(context_.http->send(request));
    } catch (const std::exception& e) {
        log::write(RUTUBE_LOG, spdlog::level::warn, format(texts::RT_LOG_COVER, e.what()));
    }
}

BroadcastInfo Rutube::info(const RutubeStream& stream) const {
    return {.platform = RUTUBE,
            .broadcast_id = stream.video_id,
            .rtmp_url = stream.rtmp_url,
            .stream_key = stream.stream_key,
            .watch_url = watch_url(stream.video_id)};
}

BroadcastInfo Rutube::create_broadcast(const std::string& title, std::chrono::local_seconds,
                                       const std::string& description,
                                       const std::optional<std::filesystem::path>& cover) {
    std::string id = create(title, description);
    try {
        // A failed permanent-key switch is only logged; the broadcast is still returned with
        // whatever key and key type get_stream reads.
        switch_key_on(id);
    } catch (const std::exception& e) {
        log::write(RUTUBE_LOG, spdlog::level::warn, format(texts::RT_LOG_PERMKEY, e.what()));
    }
    RutubeStream stream = get_stream(id);
    set_cover(id, cover);
    return info(stream);
}

BroadcastInfo Rutube::prepare_broadcast(const std::string& title, std::chrono::local_seconds,
                                        const std::string& description,
                                        const std::optional<std::filesystem::path>& cover, bool) {
    std::string id = create(title, description);
    set_cover(id, cover);
    // No key is handed out yet, so the address and key stay empty until take_key.
    return {.platform = RUTUBE, .broadcast_id = id, .watch_url = watch_url(id)};
}

BroadcastInfo Rutube::take_key(const std::string& broadcast_id) {
    switch_key_on(broadcast_id);
    RutubeStream stream = get_stream(broadcast_id);
    // Only a permanent, non-empty key is handed out; anything else throws RT_KEY_NOT_MOVED.
    if (stream.key_type != "permanent" || stream.stream_key.empty()) throw PlatformError(texts::RT_KEY_NOT_MOVED);
    return info(stream);
}

BroadcastCheck Rutube::verify_broadcast(const std::string& broadcast_id) {
    if (!rutube_id(broadcast_id)) return {.ok = false, .detail = texts::RT_NOT_THERE};
    RutubeStream stream;
    try {
        stream = get_stream(broadcast_id);
    } catch (const RutubeAuthError& e) {
        try {
            list_streams({"wait", "actual"}, 1);
            return {.ok = false, .detail = texts::RT_NOT_THERE_OURS};
        } catch (const std::exception& again) {
            return {.ok = false, .detail = format(texts::RT_SESSION, utf8::cut(again.what(), 100))};
        }
    } catch (const std::exception& e) {
        return {.ok = false, .detail = format(texts::RT_ASK_FAILED, utf8::cut(e.what(), 120))};
    }
    if (!stream.raw.is_object() || stream.raw.empty()) return {.ok = false, .detail = texts::RT_NOT_THERE};
    std::vector<std::string> notes;
    // Notes are joined with "; "; a broadcast without a permanent key is reported as not bound to
    // the agent's ingest.
    if (stream.key_type != "permanent") notes.push_back(texts::RT_NOT_PERMANENT);
    if (lumar::json::str(stream.raw, "access_status") == "private") notes.push_back(texts::RT_HIDDEN);
    std::string detail;
    for (const auto& n : notes) detail += (detail.empty() ? "" : "; ") + n;
    return {.ok = true,
            .title = lumar::json::str(stream.raw, "title"),
            .status = rutube_status_words(lumar::json::str(stream.raw, "stream_status")),
            .watch_url = watch_url(broadcast_id),
            .stream_bound = stream.key_type == "permanent",
            .detail = detail};
}

void Rutube::stop_broadcast(const std::string& broadcast_id) {
    studio({.method = "POST", .path = "/v2/video/stream/" + need_id(broadcast_id) + "/",
            .body = json{{"stream_status", "done"}}});
}

void Rutube::start_broadcast(const std::string& broadcast_id) {
    // Starting means making the broadcast public; the stream status is not touched.
    studio({.method = "POST", .path = "/v2/video/stream/" + need_id(broadcast_id) + "/",
            .body = json{{"access_status", "public"}}});
}

void Rutube::delete_broadcast(const std::string& broadcast_id, bool hard) {
    // A hard delete uses DELETE on the path without "/v2"; a soft one only marks the status
    // "deleted".
    if (hard)
        studio({.method = "DELETE", .path = "/video/stream/" + need_id(broadcast_id) + "/"});
    else
        studio({.method = "POST", .path = "/v2/video/stream/" + need_id(broadcast_id) + "/",
                .body = json{{"stream_status", "deleted"}}});
}

void Rutube::set_description(const std::string& video_id, const std::string& text) {
    studio({.method = "POST", .path = "/v2/video/stream/" + need_id(video_id) + "/",
            .body = json{{"description", text}}});
}

json Rutube::list_streams(const std::vector<std::string>& statuses, int per_page) {
    // Only the first page is read, and an answer without a "results" array gives an empty array.
    json answer = studio({.path = "/v2/video/stream/owner/",
                          .query = {{"stream_status", join(statuses)}, {"page", "1"}, {"per_page", std::to_string(per_page)}}});
    auto results = answer.is_object() ? answer.find("results") : answer.end();
    return results != answer.end() && results->is_array() ? *results : json::array();
}

std::optional<long long> Rutube::session_left() { return session_.left(); }

bool Rutube::refresh_session() { return session_.refresh(); }

bool Rutube::session_alive() {
    // Any failure, network errors included, counts as a dead session.
    try {
        list_streams({"wait", "actual"}, 1);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Tests candidate cookies directly, bypassing studio() and the session, so nothing is refreshed or
// stored. A status below 500 reported as a net::Error means false. 5xx answers and other failures
// throw, so an outage is not read as a dead login. Only 200 gives true.
bool Rutube::cookies_alive(const json& candidate) {
    json cookies = candidate.is_object() ? candidate : json::object();
    if (lumar::json::str(cookies, "csrftoken").empty()) cookies["csrftoken"] = random_csrf();
    net::Request request{.method = "GET",
                         .url = url({.path = "/v2/video/stream/owner/",
                                     .query = {{"stream_status", "wait,actual"}, {"page", "1"}, {"per_page", "1"}}}),
                         .headers = studio_headers(*context_.routes, cookies, cookies["csrftoken"]),
                         .timeout = ALIVE_TIMEOUT};
    net::Response answer;
    try {
        answer = context_.http->send(request);
    } catch (const net::Error& e) {
        if (e.failure() == net::Failure::status && e.status() < 500) return false;
        throw;
    }
    if (answer.status >= 500) throw PlatformError(format(texts::RT_ANSWERED, answer.status));
    return answer.status == 200;
}

// Non-200 answers and network errors give nothing; other exceptions go up to channel_name's catch.
std::optional<json> Rutube::ask_quietly(const json& cookies, const Call& call) {
    try {
        auto answer = context_.http->send({.method = "GET",
                                           .url = url(call),
                                           .headers = studio_headers(*context_.routes, cookies, cookies["csrftoken"]),
                                           .timeout = CHANNEL_TIMEOUT});
        if (answer.status != 200) return std::nullopt;
        return lumar::json::try_parse(answer.body);
    } catch (const net::Error&) {
        return std::nullopt;
    }
}

std::string Rutube::author_name(const json& row) const {
    if (!row.is_object()) return {};
    // The author is tried before the channel; each may be a record with a name or title.
    for (const char* key : {"author", "channel"}) {
        auto it = row.find(key);
        if (it == row.end()) continue;
        if (std::string name = short_name(*it); !name.empty()) return name;
    }
    return {};
}

// Returns "" when every step fails; only the error's kind is logged.
std::string Rutube::channel_name(const std::string& video_id) {
    try {
        json cookies = cookies_for_call();
        if (lumar::json::str(cookies, "csrftoken").empty()) cookies["csrftoken"] = random_csrf();
        std::string id = rutube_id(video_id) ? video_id : std::string();
        // Without a valid id, the owner's streams are listed first, then the person's videos. The
        // first row's author name wins; otherwise its id is kept, and the loop stops without
        // asking the second listing.
        if (id.empty()) {
            const Call listings[] = {
                {.path = "/v2/video/stream/owner/",
                 .query = {{"stream_status", "wait,actual,done"}, {"page", "1"}, {"per_page", "1"}}},
                {.path = "/v2/video/person/",
                 .query = {{"ordering", "-created_ts"}, {"limit", "1"}, {"client", "vulp"}, {"show_moderation", "1"}}}};
            for (const auto& listing : listings) {
                auto answer = ask_quietly(cookies, listing);
                if (!answer || !answer->is_object() || !answer->contains("results") || !(*answer)["results"].is_array() ||
                    (*answer)["results"].empty())
                    continue;
                const json& row = (*answer)["results"][0];
                if (std::string name = author_name(row); !name.empty()) return name;
                if (id = row_id(row); !id.empty()) break;
            }
        }
        if (!id.empty()) {
            auto video = ask_quietly(cookies, {.path = "/video/" + id + "/"});
            if (video) {
                if (std::string name = author_name(*video); !name.empty()) return name;
            }
        }
        // Last resort: the profile of the user number that jwt_user_number takes from the jwt
        // cookie.
        std::string number = jwt_user_number(lumar::json::str(cookies, "jwt"));
        if (!number.empty()) {
            auto profile = ask_quietly(cookies, {.path = "/profile/user/" + number + "/"});
            if (profile && profile->is_object()) return utf8::cut(text::trim(lumar::json::str(*profile, "name")), 80);
        }
    } catch (const std::exception& e) {
        log::write(RUTUBE_LOG, spdlog::level::warn, format(texts::RT_LOG_CHANNEL, error_kind(e)));
    }
    return {};
}

}  // namespace lumar::platforms
