/*
 * Talks to the service's HTTP API for the agent. Each method builds a request, and call() prefixes
 * the base address and adds the agent key header. A status rule then turns refusals into typed
 * errors before the JSON body is parsed. The rules differ by endpoint: common_answer covers 401,
 * 429 and 409, sermon_rule covers the sermon codes, and some methods treat 401 or 404 as a normal
 * outcome. redeem and download do not use call(): the first sends no agent key, and the second
 * takes a full address.
 */
#include "agent/server/server_client.hpp"

#include <spdlog/fmt/fmt.h>

#include <charconv>

#include "agent/base/json.hpp"
#include "agent/base/text.hpp"
#include "agent/server/texts.hpp"

namespace lumar::server {

namespace {

// Strips every trailing slash so that joining "/api/..." yields exactly one slash: "host//"
// becomes "host".
std::string trimmed_base(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

// The refusal's reason: the body's JSON field `error`, empty otherwise.
std::string reason(const net::Response& r) {
    auto body = lumar::json::try_parse(r.body);
    // A body that is not JSON gives an empty reason, so the caller's fallback text is used.
    return body ? lumar::json::str(*body, "error") : std::string();
}

std::string reason_or(const net::Response& r, const std::string& fallback) {
    auto why = reason(r);
    return why.empty() ? fallback : why;
}

std::string answered(int status) { return fmt::format(fmt::runtime(SERVER_ANSWERED_TEXT), status); }

// Example: status 500 with body {"error":"x"} throws ServerError("x", 500); an unparsable body
// throws the formatted status text instead.
[[noreturn]] void generic(const net::Response& r) { throw ServerError(reason_or(r, answered(r.status)), r.status); }

json body_of(const net::Response& r) {
    auto body = lumar::json::try_parse(r.body);
    // A successful status with a body that is not JSON is still an error, and it keeps that
    // status.
    if (!body) throw ServerError(BAD_ANSWER_TEXT, r.status);
    return std::move(*body);
}

// Errors for 400 and above by the common rule; the JSON body otherwise.
json common_answer(const net::Response& r) {
    if (r.status == 401) throw RevokedError();
    if (r.status == 429) throw TooMany(reason_or(r, TOO_MANY_TEXT), r.status);
    if (r.status == 409) throw SealNoPub(reason_or(r, SEAL_NO_PUB_TEXT), r.status);
    if (r.status >= 400) generic(r);
    return body_of(r);
}

long long whole(const json& body, const char* key) {
    if (!body.is_object()) return 0;
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return 0;
    // A fractional number is truncated toward zero, so 12.9 gives 12; a missing key or a
    // non-number gives 0.
    return it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
}

[[noreturn]] void not_enough(const net::Response& r) {
    // Even an unparsable 402 body raises NotEnoughZivaz, with both numbers 0.
    auto body = lumar::json::try_parse(r.body).value_or(json());
    throw NotEnoughZivaz(whole(body, "zivaz"), whole(body, "need"));
}

void sermon_rule(const net::Response& r) {
    switch (r.status) {
        // not_enough never returns, so control cannot fall through to the 401 case.
        case 402: not_enough(r);
        case 401: throw RevokedError();
        case 429: throw TooMany(reason_or(r, TOO_MANY_SERMON_TEXT), r.status);
        case 404: throw SermonGone(reason_or(r, SERMON_GONE_TEXT), r.status);
        case 400:
        case 413: throw SermonRefused(reason_or(r, answered(r.status)), r.status);
        default:
            // Statuses below 400 pass silently, and the caller then parses the body.
            if (r.status >= 400) generic(r);
    }
}

// A whole number header ("-3", " 12 "); nothing when absent or not a number.
std::optional<long long> whole_header(const net::Response& r, const char* name) {
    auto value = r.header(name);
    if (!value) return std::nullopt;
    std::string_view text = text::trim(*value);
    // from_chars rejects a leading plus, so it is stripped first: " +12 " gives 12, while "12a"
    // gives nothing because parsing stops before the end.
    if (text.starts_with('+')) text.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}


}  // namespace

ServerClient::ServerClient(std::string base, std::string agent_key, std::chrono::milliseconds timeout,
                           net::Client http)
    : base_(trimmed_base(base)), agent_key_(std::move(agent_key)), timeout_(timeout), http_(std::move(http)) {}

net::Response ServerClient::call(net::Request request) const {
    request.url = base_ + request.url;
    request.headers.push_back({KEY_HEADER, agent_key_});
    return http_.send(request);
}

// Sends through the given client rather than call(), so no agent key header goes out; a 404 means
// the code was refused.
json ServerClient::redeem(const net::Client& http, std::string_view base, const std::string& code) {
    auto r = http.send({.method = "POST",
                        .url = trimmed_base(base) + "/api/agent/redeem",
                        .body = net::json_body({{"code", code}}),
                        .timeout = SERVER_TIMEOUT});
    if (r.status == 404) throw PairCodeRefused();
    if (r.status >= 400) generic(r);
    return body_of(r);
}

json ServerClient::checkin(const json& statuses, const std::string& version, const json& channels,
                           const std::string& seal_pub, const std::string& title) const {
    // A non-object channels value is sent as an empty object.
    json body = {{"keys", statuses},
                 {"version", version},
                 {"channels", channels.is_object() ? channels : json::object()}};
    // Optional fields are left out entirely when they are empty.
    if (!seal_pub.empty()) body["seal_pub"] = seal_pub;
    if (!title.empty()) body["title"] = title;
    auto r = call({.method = "POST", .url = "/api/agent/checkin", .body = net::json_body(body), .timeout = timeout_});
    if (r.status == 401) throw RevokedError();
    if (r.status >= 400) generic(r);
    return body_of(r);
}

json ServerClient::latest() const {
    // The timeout is capped at SHORT_TIMEOUT, whichever of the two is smaller.
    return common_answer(call({.url = "/api/agent/latest", .timeout = std::min(timeout_, SHORT_TIMEOUT)}));
}

json ServerClient::routes() const {
    return common_answer(call({.url = "/api/agent/routes", .timeout = std::min(timeout_, SHORT_TIMEOUT)}));
}

json ServerClient::unbind() const {
    auto r = call({.method = "POST", .url = "/api/agent/unbind", .body = net::json_body(json::object()),
                   .timeout = timeout_});
    // A 401 means the server no longer knows the key, which unbinding wanted anyway, so it is
    // reported as success with a note.
    if (r.status == 401) return {{"ok", true}, {"note", UNBIND_GONE_NOTE}};
    if (r.status >= 400) generic(r);
    return body_of(r);
}

RevokeResult ServerClient::revoke() const {
    auto r = call({.method = "POST", .url = "/api/agent/revoke", .body = net::json_body(json::object()),
                   .timeout = timeout_});
    if (r.status == 401) return {.gone = true};
    if (r.status == 409) throw RevokeRefused(reason_or(r, answered(r.status)), r.status);
    // Only 200 is accepted; any other status, including other 2xx codes, throws. A 200 must also
    // carry a truthy "ok" flag.
    if (r.status != 200) throw ServerError(answered(r.status), r.status);
    auto body = lumar::json::try_parse(r.body);
    if (!body || !body->is_object() || !lumar::json::flag(*body, "ok")) throw ServerError(NOT_CONFIRMED_TEXT, r.status);
    return {.gone = false, .body = std::move(*body)};
}

json ServerClient::people() const { return common_answer(call({.url = "/api/agent/people", .timeout = timeout_})); }

json ServerClient::people_invite() const {
    return common_answer(call({.method = "POST", .url = "/api/agent/people/invite",
                               .body = net::json_body(json::object()), .timeout = timeout_}));
}

json ServerClient::seal_open(const std::string& kind, const std::string& hint, const std::string& mode) const {
    json body = {{"kind", kind}, {"hint", hint}};
    if (!mode.empty()) body["mode"] = mode;
    return common_answer(
        call({.method = "POST", .url = "/api/agent/seal/open", .body = net::json_body(body), .timeout = timeout_}));
}

std::optional<json> ServerClient::seal_take(bool quick, std::chrono::milliseconds wait) const {
    net::Response r;
    try {
        // quick asks the server not to wait; otherwise this is a long poll bounded by wait.
        r = call({.url = quick ? "/api/agent/seal/take?timeout=0" : "/api/agent/seal/take", .timeout = wait});
    } catch (const net::Error& e) {
        // A long poll that ran into its limit simply brought nothing.
        if (e.failure() == net::Failure::timeout) return std::nullopt;
        throw;
    }
    // 204 and 404 both mean that nothing is waiting.
    if (r.status == 204 || r.status == 404) return std::nullopt;
    // common_answer throws for every status of 400 and above, so its return value is never used
    // here.
    if (r.status >= 400) common_answer(r);
    auto body = lumar::json::try_parse(r.body);
    // A body that is not a JSON object counts as nothing rather than as an error.
    if (!body || !body->is_object()) return std::nullopt;
    return body;
}

void ServerClient::seal_done(const std::string& code) const {
    auto r = call({.method = "POST", .url = "/api/agent/seal/done", .body = net::json_body({{"code", code}}),
                   .timeout = timeout_});
    // A 404 is ignored because the code is already gone on the server.
    if (r.status == 404) return;
    if (r.status >= 400) common_answer(r);
}

int ServerClient::air(const std::optional<json>& stream, const json& air) const {
    json body = {{"air", air}};
    if (stream) body["stream"] = *stream;
    try {
        return call({.method = "POST", .url = "/api/agent/air", .body = net::json_body(body),
                     .timeout = std::min(timeout_, AIR_TIMEOUT)})
            .status;
    } catch (const net::Error& e) {
        // The client turns a redirect into a status failure, which is an answer too.
        // Only a failure to reach the server goes on.
        if (e.failure() != net::Failure::status) throw;
        // A status failure without a status is reported as 300, so callers still see an answer
        // outside the 2xx range.
        return e.status() > 0 ? e.status() : 300;
    }
}

json ServerClient::vk_task(const VkTask& task) const {
    json body = {{"kind", task.kind}, {"group_id", task.group_id}, {"title", task.title}, {"video_id", task.video_id}};
    // wall is sent only when it is true; the empty text fields below are likewise left out.
    if (task.wall) body["wall"] = true;
    if (!task.description.empty()) body["description"] = task.description;
    if (!task.cover_b64.empty()) body["cover_b64"] = task.cover_b64;
    auto r = call({.method = "POST", .url = "/api/vk/task", .body = net::json_body(body), .timeout = VK_TASK_TIMEOUT});
    if (r.status == 401) throw RevokedError();
    if (r.status >= 400) generic(r);
    return body_of(r);
}

json ServerClient::vk_result(const std::string& code) const {
    // Percent-encoding keeps the code inside a single path segment.
    auto r = call({.url = "/api/vk/task/" + text::percent_encode(code), .timeout = timeout_});
    if (r.status == 404) throw VKTaskGone();
    if (r.status == 401) throw RevokedError();
    if (r.status >= 400) generic(r);
    return body_of(r);
}

Cover ServerClient::make_cover(const std::string& title, const std::string& subtitle, const std::string& style,
                               const std::optional<std::filesystem::path>& ref_image) const {
    net::Multipart form{{{.name = "title", .data = title},
                         {.name = "subtitle", .data = subtitle},
                         {.name = "style", .data = style.empty() ? "preach" : style}}};
    if (ref_image)
        form.parts.push_back({.name = "ref", .file = *ref_image, .filename = "ref.jpg", .content_type = "image/jpeg"});
    auto r = call({.method = "POST", .url = "/api/agent/cover", .body = std::move(form), .timeout = COVER_TIMEOUT});
    // Only 402 gets its own error here; every other refusal, 401 included, goes through generic().
    if (r.status == 402) not_enough(r);
    if (r.status >= 400) generic(r);
    // The raw body is the image. A missing spent header counts as 0, while a missing left header
    // stays empty.
    return Cover{.jpeg = std::move(r.body),
                 .zivaz_left = whole_header(r, "X-Zivaz-Left"),
                 .zivaz_spent = whole_header(r, "X-Zivaz-Spent").value_or(0)};
}

json ServerClient::sermon_send(const json& meta, const std::filesystem::path& audio) const {
    // Invalid UTF-8 in the meta is replaced so that serialising it cannot throw.
    net::Multipart form{{{.name = "meta", .data = meta.dump(-1, ' ', false, json::error_handler_t::replace)},
                         {.name = "audio", .file = audio, .filename = audio.filename().string(),
                          .content_type = "audio/ogg"}}};
    auto r = call({.method = "POST", .url = "/api/agent/sermon", .body = std::move(form),
                   .timeout = SERMON_SEND_TIMEOUT});
    sermon_rule(r);
    return body_of(r);
}

json ServerClient::sermon_get(const std::string& job_id) const {
    auto r = call({.url = "/api/agent/sermon/" + text::percent_encode(job_id), .timeout = timeout_});
    sermon_rule(r);
    return body_of(r);
}

void ServerClient::download(const std::string& url, const std::function<void(std::string_view)>& sink) const {
    // The address is used as given, with the key header added directly, and the body is handed to
    // sink as it arrives.
    auto r = http_.send({.url = url, .headers = {{KEY_HEADER, agent_key_}}, .timeout = DOWNLOAD_TIMEOUT,
                         .on_body = sink});
    if (!r.ok()) throw ServerError(answered(r.status), r.status);
}

// A header that is missing or blank counts as absent; any other value is returned trimmed.
Revisions revisions(const net::Response& answer) {
    auto read = [&](const char* name) -> std::optional<std::string> {
        auto value = answer.header(name);
        if (!value || text::trim(*value).empty()) return std::nullopt;
        return std::string(text::trim(*value));
    };
    return {.latest = read(LATEST_HEADER), .routes_rev = read(ROUTES_REV_HEADER), .people_rev = read(PEOPLE_REV_HEADER)};
}

std::string invite_link(const json& answer) {
    // "url" is preferred over "link"; only when both are empty is a link built from "code", and
    // with no code the result is empty.
    for (const char* key : {"url", "link"}) {
        auto value = lumar::json::str(answer, key);
        if (!value.empty()) return value;
    }
    auto code = lumar::json::str(answer, "code");
    if (code.empty()) return {};
    // The code is percent-encoded and placed after "h_" in the start parameter.
    return std::string("https://t.me/") + PUBLIC_BOT + "?start=h_" + text::percent_encode(code);
}

}  // namespace lumar::server
