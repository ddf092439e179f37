/*
 * The VK client reads its mode from configuration on every call. Mini app mode refuses to create
 * or prepare broadcasts and reports fixed statuses. Key mode hands out the stored ingest address
 * and key without any request. Token mode sends each request through call(), which adds the token
 * and API version, POSTs a form, and returns the `response` member or throws VKError with VK's
 * code. group_number and owner turn the configured community into the numeric ids the API needs.
 * Cover uploads are best effort, and is_vk_ingest checks a host against the ingest list in routes.
 */
#include "agent/platforms/vk.hpp"

#include <boost/url/parse.hpp>
#include <spdlog/fmt/fmt.h>

#include <algorithm>

#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/platforms/client_texts.hpp"
#include "agent/platforms/errors.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

constexpr const char* VK_SITE = "https://vk.com";
constexpr std::string_view VK_LOG = "vk";
// Time limit for the cover upload POST only; the other requests here pass no timeout of their own.
constexpr std::chrono::milliseconds COVER_TIMEOUT{60'000};

// True only for a non-empty run of ASCII digits, so "" and "-12" both fail and a negative owner id
// never passes as a number.
bool digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// VK may send an id as a number or as a string; both become decimal text, so 123 gives "123". Any
// other type, including floats and null, gives empty text, which digits() then rejects.
std::string as_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    return {};
}

}  // namespace

// The status word comes from `live_status` mapped through WORDS. Without that member, the `live`
// flag, a non-zero number or true, chooses between the live and recording words.
std::string vk_live_words(const json& video) {
    static const std::map<std::string, std::string> WORDS = {{"waiting", "ждёт потока"}, {"started", "ИДЁТ ЭФИР"},
                                                             {"finished", "завершён"},   {"failed", "сорвался"},
                                                             {"upcoming", "запланирован"}};
    std::string status = lumar::json::str(video, "live_status");
    if (status.empty()) {
        auto live = video.find("live");
        bool on = live != video.end() && ((live->is_number() && live->get<double>() != 0) || (live->is_boolean() && live->get<bool>()));
        return on ? texts::VK_LIVE : texts::VK_RECORDING;
    }
    auto it = WORDS.find(status);
    // An unknown status is passed through as written: "started" gives "ИДЁТ ЭФИР", while "paused"
    // stays "paused".
    return it == WORDS.end() ? status : it->second;
}

Vk::Vk(ClientContext context) : Platform(platforms::VK), context_(std::move(context)) {}

// Read from configuration on each call, so a changed mode applies to the next method without
// rebuilding the client.
bool Vk::miniapp_mode() const { return value(secrets::VK_MODE) == "miniapp"; }

// Key mode needs a stored stream key and no access token, and mini app mode takes precedence;
// whenever an access token is set, the API path wins over the key.
bool Vk::key_mode() const {
    return !value(secrets::VK_STREAM_KEY).empty() && value(secrets::VK_ACCESS_TOKEN).empty() && !miniapp_mode();
}

std::string Vk::group_number() {
    std::string group = value(secrets::VK_GROUP_ID);
    // Empty means a personal page; an all-digit value is already the number and needs no request.
    if (group.empty() || digits(group)) return group;
    // The API takes a community only by its number; a short name is looked up each time,
    // as this client keeps nothing between calls.
    json found = call("utils.resolveScreenName", {{"screen_name", group}});
    std::string type = found.is_object() ? lumar::json::str(found, "type") : "";
    std::string number = found.is_object() && found.contains("object_id") ? as_text(found["object_id"]) : "";
    // Only a group, page or event resolves to a community; a user's screen name or a non-numeric
    // object_id ends in VKError naming the text as configured.
    if ((type != "group" && type != "page" && type != "event") || !digits(number))
        throw VKError(fmt::format(fmt::runtime(texts::VK_NO_COMMUNITY), group));
    return number;
}

std::string Vk::owner() {
    // A community owns its videos under its negated number, so group 123 gives "-123".
    if (std::string group = group_number(); !group.empty()) return "-" + group;
    // A personal page: the videos are the token owner's own.
    json users = call("users.get", {});
    std::string id = users.is_array() && !users.empty() && users[0].is_object() && users[0].contains("id")
                         ? as_text(users[0]["id"])
                         : "";
    // An empty, missing or non-numeric id raises PlatformError rather than VKError.
    if (!digits(id)) throw PlatformError(texts::VK_NO_USER);
    return id;
}

// The watch address is built without asking VK, from the raw configured value, so it never throws.
// No group gives the general video page, a number gives "/video/@club" plus the number, and a
// short name gives that page.
std::string Vk::community_url() const {
    std::string group = value(secrets::VK_GROUP_ID);
    if (group.empty()) return std::string(VK_SITE) + "/video";
    if (digits(group)) return std::string(VK_SITE) + "/video/@club" + group;
    return std::string(VK_SITE) + "/" + group;
}

// Params are taken by value so the token and version can be appended; an access_token or v given
// by the caller is kept and not duplicated.
json Vk::call(const std::string& method, std::vector<std::pair<std::string, std::string>> params) {
    auto has = [&](const char* name) {
        return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    };
    if (!has("access_token")) params.emplace_back("access_token", value(secrets::VK_ACCESS_TOKEN));
    if (!has("v")) params.emplace_back("v", context_.routes->text(routes::VK_API_VERSION));
    auto answer = context_.http->send({.method = "POST",
                                       .url = context_.routes->text(routes::VK_API) + "/" + method,
                                       .body = net::Form{.fields = std::move(params)}});
    // The transport status is checked by expect_ok first. VK's own refusals come back inside the
    // JSON and are turned into VKError below.
    net::expect_ok(answer);
    auto parsed = lumar::json::try_parse(answer.body);
    if (!parsed || !parsed->is_object()) throw PlatformError(fmt::format("{}: VK ответил не JSON", method));
    if (auto error = parsed->find("error"); error != parsed->end() && error->is_object()) {
        // The error code is optional. Without it the message shows "[]" and VKError carries no
        // code, so the busy test in check_alive cannot match it.
        auto code = lumar::json::number(*error, "error_code");
        throw VKError(fmt::format("{}: [{}] {}", method, code ? std::to_string(int(*code)) : "",
                                  lumar::json::str(*error, "error_msg")),
                      code ? std::optional<int>(int(*code)) : std::nullopt);
    }
    auto response = parsed->find("response");
    // A missing `response` gives JSON null rather than an exception, so callers test is_object or
    // is_array before reading it.
    return response == parsed->end() ? json(nullptr) : *response;
}

BroadcastInfo Vk::create_broadcast(const std::string& title, std::chrono::local_seconds, const std::string& description,
                                   const std::optional<std::filesystem::path>& cover) {
    if (miniapp_mode()) throw VKError(texts::VK_MINIAPP_CREATE);
    // Key mode asks VK nothing. It returns the stored address and key under the fixed id
    // "permanent"; stop_broadcast and verify_broadcast do not use the id in this mode.
    if (key_mode())
        return {.platform = platforms::VK,
                .broadcast_id = "permanent",
                .rtmp_url = value(secrets::VK_STREAM_URL),
                .stream_key = value(secrets::VK_STREAM_KEY),
                .watch_url = community_url()};
    // wallpost and publish are sent as "1" on every start, and group_id is added only for a
    // community.
    std::vector<std::pair<std::string, std::string>> params = {
        {"name", title}, {"description", description}, {"wallpost", "1"}, {"publish", "1"}};
    const std::string group = group_number();
    if (!group.empty()) params.emplace_back("group_id", group);
    json answer = call("video.startStreaming", std::move(params));
    const json& stream = answer.is_object() && answer.contains("stream") ? answer["stream"] : json::object();
    // owner_id prefers VK's answer. Otherwise it is the token owner's id for a personal page, or
    // "-" and the group number, matching owner().
    std::string owner_id = answer.is_object() && answer.contains("owner_id") ? as_text(answer["owner_id"])
                           : group.empty()                                  ? owner()
                                                                            : "-" + group;
    std::string video_id = answer.is_object() && answer.contains("video_id") ? as_text(answer["video_id"]) : "";
    // The cover is set only when the file exists and VK returned a video id. set_cover logs its
    // own failures, so a bad cover never fails the broadcast.
    if (cover && std::filesystem::is_regular_file(*cover) && !video_id.empty()) set_cover(owner_id, video_id, *cover);
    return {.platform = platforms::VK,
            .broadcast_id = video_id,
            .rtmp_url = lumar::json::str(stream, "url"),
            .stream_key = lumar::json::str(stream, "key"),
            .watch_url = std::string(VK_SITE) + "/video" + owner_id + "_" + video_id};
}

BroadcastInfo Vk::prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                    const std::string& description, const std::optional<std::filesystem::path>& cover,
                                    bool) {
    if (miniapp_mode()) throw VKError(texts::VK_MINIAPP_PREPARE);
    // Key mode reuses create_broadcast, then clears the address and key and keeps the id and the
    // watch address.
    if (key_mode()) {
        auto info = create_broadcast(title, start_time, description, cover);
        info.rtmp_url.clear();
        info.stream_key.clear();
        return info;
    }
    // Token mode creates nothing on VK here and returns only the community watch address.
    return {.platform = platforms::VK, .watch_url = community_url()};
}

void Vk::stop_broadcast(const std::string&) {
    // Mini app and key modes have nothing to stop through the API. The broadcast id is not sent;
    // the request names only the community, or no group for a personal page.
    if (miniapp_mode() || key_mode()) return;
    std::vector<std::pair<std::string, std::string>> params;
    if (std::string group = group_number(); !group.empty()) params.emplace_back("group_id", group);
    call("video.stopStreaming", std::move(params));
}

// The cover is set in three steps: ask VK for an upload address, POST the file as the multipart
// part "file", then pass VK's upload answer to saveUploadedThumb. An exception at any step is
// logged as a warning and swallowed.
void Vk::set_cover(const std::string& owner_id, const std::string& video_id, const std::filesystem::path& cover) {
    try {
        json upload = call("video.getThumbUploadUrl", {{"owner_id", owner_id}});
        std::string address = lumar::json::str(upload, "upload_url");
        // The content type is always image/jpeg, whatever the file's extension.
        auto answer = context_.http->send({.method = "POST",
                                           .url = address,
                                           .body = net::Multipart{.parts = {net::Part{.name = "file",
                                                                                      .data = {},
                                                                                      .file = cover,
                                                                                      .filename = cover.filename().string(),
                                                                                      .content_type = "image/jpeg"}}},
                                           .timeout = COVER_TIMEOUT});
        net::expect_ok(answer);
        // The upload answer goes back exactly as VK wrote it.
        call("video.saveUploadedThumb",
             {{"owner_id", owner_id}, {"video_id", video_id}, {"thumb_json", answer.body}, {"set_thumb", "1"}});
    } catch (const std::exception& e) {
        log::write(VK_LOG, spdlog::level::warn, fmt::format(fmt::runtime(texts::VK_LOG_COVER), e.what()));
    }
}

BroadcastCheck Vk::verify_broadcast(const std::string& broadcast_id) {
    // Both non-API modes answer ok with a fixed status and the community address, without asking
    // VK.
    if (miniapp_mode()) return {.ok = true, .status = texts::VK_MINIAPP_STATUS, .watch_url = community_url()};
    if (key_mode()) return {.ok = true, .status = texts::VK_KEY_STATUS, .watch_url = community_url()};
    std::string owner_id;
    json answer;
    // A failure to find the owner or fetch the video becomes a not-ok check carrying the error cut
    // to 120 characters, instead of an exception.
    try {
        owner_id = owner();
        // `videos` takes "owner_video" pairs such as "-123_456", and count 1 limits the answer to
        // one item.
        answer = call("video.get", {{"owner_id", owner_id}, {"videos", owner_id + "_" + broadcast_id}, {"count", "1"}});
    } catch (const std::exception& e) {
        return {.ok = false, .detail = fmt::format(fmt::runtime(texts::VK_ASK_FAILED), utf8::cut(e.what(), 120))};
    }
    const json& items = answer.is_object() && answer.contains("items") ? answer["items"] : json::array();
    // An empty or missing items list means VK has no such video under this owner.
    if (!items.is_array() || items.empty()) return {.ok = false, .detail = texts::VK_NOT_THERE};
    return {.ok = true,
            .title = lumar::json::str(items[0], "title"),
            .status = vk_live_words(items[0]),
            .watch_url = std::string(VK_SITE) + "/video" + owner_id + "_" + broadcast_id};
}

bool Vk::check_alive() {
    // Mini app and key modes are judged from stored settings alone, without a request.
    if (miniapp_mode()) return !value(secrets::VK_GROUP_ID).empty();
    if (key_mode()) return !value(secrets::VK_STREAM_URL).empty() && !value(secrets::VK_STREAM_KEY).empty();
    try {
        // Any successful answer to users.get counts as a working token; its content is ignored.
        call("users.get", {});
        return true;
    } catch (const VKError& e) {
        if (e.code() && std::find(std::begin(BUSY_CODES), std::end(BUSY_CODES), *e.code()) != std::end(BUSY_CODES))
            // Busy is not a refusal: it is reported as a failed connection, network trouble.
            throw net::Error(net::Failure::connect, fmt::format(fmt::runtime(texts::VK_BUSY), e.what()));
        // A VKError with no code, or with a code outside BUSY_CODES, counts as a refused token.
        return false;
    }
}

// Runs the same check but turns every exception, including the busy net::Error, into false.
bool Vk::token_alive() {
    try {
        return check_alive();
    } catch (const std::exception&) {
        return false;
    }
}

bool Vk::is_vk_ingest(const std::string& url) const {
    std::string trimmed(text::trim(url));
    if (trimmed.empty()) return false;
    // Text that does not parse as an absolute URI with a scheme is rejected.
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) return false;
    std::string scheme = text::ascii_lower(std::string(parsed->scheme()));
    if (scheme != "rtmp" && scheme != "rtmps") return false;
    std::string host = text::ascii_lower(std::string(parsed->encoded_host()));
    // Scheme and host are lowercased, and a trailing dot is dropped so "host.ru." compares equal
    // to "host.ru".
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return false;
    // A host counts when it equals a listed root or is a subdomain of one. With root "cdn.ru",
    // "in.cdn.ru" matches, but "xcdn.ru" does not because the dot is required.
    for (const auto& root : context_.routes->hosts(routes::VK_INGEST_HOSTS))
        if (host == root || (host.size() > root.size() && host.ends_with("." + root))) return true;
    return false;
}

}  // namespace lumar::platforms
