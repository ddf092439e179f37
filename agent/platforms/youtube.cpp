/*
 * Talks to the YouTube Data API through one request helper, api. That helper prefixes the API
 * base, percent-encodes the query and attaches a bearer token fetched from the token object on
 * every call. It also turns any non-success answer into a net::Error that carries Google's own
 * message. Broadcast setup runs in this order: insert, ingest-stream lookup or creation, optional
 * bind, optional thumbnail; it returns the ingest address and key read from the stream's cdn data.
 * Later operations first read the broadcast's life-cycle state through life and act only in the
 * states that allow the change, and updates send back whole parts as they were read.
 */
#include "agent/platforms/youtube.hpp"

#include <spdlog/fmt/fmt.h>

#include <ctime>
#include <fstream>

#include "agent/base/json.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/platforms/client_texts.hpp"
#include "agent/platforms/errors.hpp"

namespace lumar::platforms {

using nlohmann::json;

namespace {

constexpr const char* API = "https://www.googleapis.com/youtube/v3";
constexpr const char* UPLOAD = "https://www.googleapis.com/upload/youtube/v3/thumbnails/set";
// Category id sent with every new broadcast and filled into a video snippet that has none.
constexpr const char* CATEGORY = "29";
// Timeout for the thumbnail upload only, two minutes, since the whole image travels in one
// request.
constexpr std::chrono::milliseconds UPLOAD_TIMEOUT{120'000};

// Ingest settings shared by ingest_stream and make_stream for the streams they create: RTMP with
// variable resolution and frame rate.
const json INGEST_SETTINGS = {{"ingestionType", "rtmp"}, {"resolution", "variable"}, {"frameRate", "variable"}};

// Turns a local wall-clock time into a UTC timestamp using the process's time zone. The local
// value's fields are read back as a calendar date, mktime interprets them as local time, and the
// resulting instant is printed in UTC. For example, 19:00 local in a zone at UTC+3 becomes
// 16:00:00+00:00.
std::string utc_iso(std::chrono::local_seconds local) {
    std::time_t t = local.time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&t, &tm);  // the local fields, read back as a calendar date
    // With -1, mktime decides whether daylight saving applies on that date; the 0 that gmtime_r
    // left here would force standard time.
    tm.tm_isdst = -1;
    std::time_t utc = std::mktime(&tm);
    std::tm out{};
    gmtime_r(&utc, &out);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &out);
    return buf;
}

// Lookup that never throws and never inserts. A non-object record or a missing key gives a shared
// empty object, so chains such as at(at(stream, "cdn"), "ingestionInfo") end in empty strings
// rather than errors.
const json& at(const json& record, const char* key) {
    static const json NONE = json::object();
    if (!record.is_object()) return NONE;
    auto it = record.find(key);
    return it == record.end() ? NONE : *it;
}

// The answer's first item, or null when it has none.
json first_item(const json& answer) {
    const json& items = at(answer, "items");
    if (!items.is_array() || items.empty()) return nullptr;
    return items[0];
}

// Google's error text from a response body: the message inside a nested error object, else a
// top-level error string, and empty when the body is not a JSON object.
std::string google_message(const std::string& body) {
    auto parsed = lumar::json::try_parse(body);
    if (!parsed || !parsed->is_object()) return {};
    const json& error = at(*parsed, "error");
    if (error.is_object()) return lumar::json::str(error, "message");
    return lumar::json::str(*parsed, "error");
}

}  // namespace

std::string clean_description(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '<' && c != '>') out.push_back(c);
    if (out.size() <= DESC_MAX_BYTES) return out;
    // For example, if byte 5000 (zero-based) continues a character whose lead byte is at 4999, end
    // walks back to 4999 and the whole character is dropped; when byte 5000 starts a character,
    // the cut at 5000 already falls between characters.
    size_t end = DESC_MAX_BYTES;
    // Step back over the continuation bytes of a character the cut split, and the lead byte.
    if ((static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) {
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    }
    return out.substr(0, end);
}

std::string clean_title(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '<' && c != '>') out.push_back(c);
    // Trimming before the cut keeps surrounding space from using up the 100 characters, and
    // trimming after removes a space the cut left at the end.
    out = std::string(text::trim_white(utf8::cut(text::trim_white(out), TITLE_MAX)));
    return out.empty() ? std::string(texts::YT_NO_TITLE) : out;
}

std::string youtube_life_words(const std::string& state) {
    static const std::map<std::string, std::string> WORDS = {
        {"created", "создан, поток ещё не привязан"}, {"ready", "готов, ждёт потока"}, {"testing", "идёт тест"},
        {"live", "ИДЁТ ЭФИР"}, {"complete", "завершён"}, {"revoked", "отозван"}};
    auto it = WORDS.find(state);
    // States without a word, such as liveStarting, come back unchanged.
    return it == WORDS.end() ? state : it->second;
}

// context_ is copied before token_ receives the moved context, which relies on context_ being
// declared first in the class; reordering those members would leave context_ with a moved-from
// value.
YouTube::YouTube(ClientContext context) : Platform(YOUTUBE), context_(context), token_(std::move(context)) {}

// Fetching a token reads the stored record and renews it if due, so a missing or refused login
// surfaces here; the token itself is discarded.
void YouTube::connect() { token_.access(); }

json YouTube::api(const Call& call) {
    // A full https address is used as given; anything else is a path under the API base.
    std::string url = call.path.rfind("https://", 0) == 0 ? call.path : std::string(API) + call.path;
    char sep = '?';
    for (const auto& [name, value] : call.query) {
        url += sep + text::percent_encode(name) + "=" + text::percent_encode(value);
        sep = '&';
    }
    // access() runs for each request, reading the token file each time and renewing the token when
    // it is about to expire.
    net::Request request{.method = call.method,
                         .url = url,
                         .headers = {{"Authorization", "Bearer " + token_.access()}, {"Accept", "application/json"}}};
    if (call.body) request.body = net::json_body(*call.body);
    auto answer = context_.http->send(request);
    // The numeric status travels with the error as well as inside its message.
    if (!answer.ok())
        throw net::Error(net::Failure::status,
                         fmt::format(fmt::runtime(texts::YT_ANSWERED), answer.status, google_message(answer.body)),
                         answer.status);
    auto parsed = lumar::json::try_parse(answer.body);
    // A body that is not JSON, such as an empty answer, yields an empty object rather than an
    // error.
    return parsed ? *parsed : json::object();
}

// Creates a public, not-made-for-kids broadcast with auto-start on and auto-stop as requested.
// Title and description pass through the cleaners first, and the start time is sent in UTC.
json YouTube::insert_broadcast(const std::string& title, std::chrono::local_seconds start,
                               const std::string& description, bool auto_stop) {
    json body = {{"snippet",
                  {{"title", clean_title(title)},
                   {"description", clean_description(description)},
                   {"scheduledStartTime", utc_iso(start)},
                   {"categoryId", CATEGORY}}},
                 {"status", {{"privacyStatus", "public"}, {"selfDeclaredMadeForKids", false}}},
                 {"contentDetails", {{"enableAutoStart", true}, {"enableAutoStop", auto_stop}}}};
    return api({.method = "POST", .path = "/liveBroadcasts", .query = {{"part", "snippet,status,contentDetails"}},
                .body = body});
}

// With a stream id configured, that stream is reused and only its cdn part is fetched, throwing
// YT_STREAM_GONE when YouTube no longer lists it. Without one, a fresh stream is created, titled
// after the broadcast with an "(ingest)" suffix.
json YouTube::ingest_stream(const std::string& title) {
    std::string persistent = context_.config->value(secrets::YT_STREAM_ID);
    if (!persistent.empty()) {
        json item = first_item(api({.path = "/liveStreams", .query = {{"part", "cdn"}, {"id", persistent}}}));
        if (item.is_null()) throw PlatformError(texts::YT_STREAM_GONE);
        // The id is set from the configured value, so info() reports the stream that was asked
        // for.
        item["id"] = persistent;
        return item;
    }
    return api({.method = "POST", .path = "/liveStreams", .query = {{"part", "snippet,cdn"}},
                .body = json{{"snippet", {{"title", clean_title(title + " (ingest)")}}}, {"cdn", INGEST_SETTINGS}}});
}

// Missing cdn or ingestion fields come out as empty strings, so a stream without ingestion info
// still yields a BroadcastInfo.
BroadcastInfo YouTube::info(const std::string& broadcast_id, const json& stream) const {
    const json& ingest = at(at(stream, "cdn"), "ingestionInfo");
    return {.platform = YOUTUBE,
            .broadcast_id = broadcast_id,
            .rtmp_url = lumar::json::str(ingest, "ingestionAddress"),
            .stream_key = lumar::json::str(ingest, "streamName"),
            .watch_url = "https://www.youtube.com/watch?v=" + broadcast_id,
            .backup_rtmp_url = lumar::json::str(ingest, "backupIngestionAddress"),
            .stream_id = lumar::json::str(stream, "id")};
}

void YouTube::set_thumbnail(const std::string& broadcast_id, const std::filesystem::path& cover) {
    // The whole cover file is read into memory and sent as one image/jpeg body; a file that cannot
    // be opened throws YT_NO_COVER before any request is made.
    std::ifstream in(cover, std::ios::binary);
    if (!in) throw PlatformError(texts::YT_NO_COVER);
    std::string data(std::istreambuf_iterator<char>(in), {});
    std::string url = std::string(UPLOAD) + "?videoId=" + text::percent_encode(broadcast_id) + "&uploadType=media";
    auto answer = context_.http->send({.method = "POST",
                                       .url = url,
                                       .headers = {{"Authorization", "Bearer " + token_.access()}},
                                       .body = net::Raw{.data = std::move(data), .content_type = "image/jpeg"},
                                       .timeout = UPLOAD_TIMEOUT});
    if (!answer.ok())
        throw net::Error(net::Failure::status,
                         fmt::format(fmt::runtime(texts::YT_ANSWERED), answer.status, google_message(answer.body)),
                         answer.status);
}

// Order matters: both the broadcast id and the stream id must exist before the bind, and the
// thumbnail goes last onto the bound broadcast. Auto-stop is always on here.
BroadcastInfo YouTube::create_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                        const std::string& description,
                                        const std::optional<std::filesystem::path>& cover) {
    std::string id = lumar::json::str(insert_broadcast(title, start_time, description, true), "id");
    json stream = ingest_stream(title);
    api({.method = "POST", .path = "/liveBroadcasts/bind",
         .query = {{"id", id}, {"part", "id"}, {"streamId", lumar::json::str(stream, "id")}}});
    if (cover) set_thumbnail(id, *cover);
    return info(id, stream);
}

// Same steps as create_broadcast without the bind; bind_broadcast attaches a stream later, and
// auto_stop is passed through.
BroadcastInfo YouTube::prepare_broadcast(const std::string& title, std::chrono::local_seconds start_time,
                                         const std::string& description,
                                         const std::optional<std::filesystem::path>& cover, bool auto_stop) {
    std::string id = lumar::json::str(insert_broadcast(title, start_time, description, auto_stop), "id");
    json stream = ingest_stream(title);
    if (cover) set_thumbnail(id, *cover);
    return info(id, stream);
}

BroadcastInfo YouTube::bind_broadcast(const std::string& broadcast_id, const std::string& stream_id) {
    // An empty stream_id falls back to the configured persistent stream; with neither, nothing is
    // sent and YT_NO_STREAM_TARGET is thrown.
    std::string stream = stream_id.empty() ? context_.config->value(secrets::YT_STREAM_ID) : stream_id;
    if (stream.empty()) throw PlatformError(texts::YT_NO_STREAM_TARGET);
    api({.method = "POST", .path = "/liveBroadcasts/bind",
         .query = {{"id", broadcast_id}, {"part", "id"}, {"streamId", stream}}});
    // The stream is read after binding to get its ingest address and key; if it is not listed
    // then, YT_STREAM_GONE is thrown although the bind request was already sent.
    json item = first_item(api({.path = "/liveStreams", .query = {{"id", stream}, {"part", "id,cdn"}}}));
    if (item.is_null()) throw PlatformError(texts::YT_STREAM_GONE);
    return info(broadcast_id, item);
}

// An unknown broadcast gives an empty object, so callers read an empty life-cycle state instead of
// failing.
json YouTube::life(const std::string& broadcast_id) {
    json item =
        first_item(api({.path = "/liveBroadcasts", .query = {{"part", "status,contentDetails"}, {"id", broadcast_id}}}));
    return item.is_null() ? json::object() : item;
}

std::string YouTube::release_broadcast(const std::string& broadcast_id, bool finish) {
    json record = life(broadcast_id);
    std::string state = lumar::json::str(at(record, "status"), "lifeCycleStatus");
    // Live, test or starting broadcasts are ended only when finish is set; otherwise they are left
    // alone and the result is empty.
    if (state == "live" || state == "liveStarting" || state == "testing" || state == "testStarting") {
        if (!finish) return {};
        stop_broadcast(broadcast_id);
        return "complete";
    }
    // A broadcast not yet started that has a stream attached is detached by a bind call naming no
    // streamId.
    if ((state == "created" || state == "ready") && !lumar::json::str(at(record, "contentDetails"), "boundStreamId").empty()) {
        api({.method = "POST", .path = "/liveBroadcasts/bind", .query = {{"id", broadcast_id}, {"part", "id"}}});
        return "unbound";
    }
    // Complete, revoked, unbound or unknown broadcasts need nothing and give an empty result.
    return {};
}

// Returns true only when an update was sent. A missing broadcast, one already at the wanted
// setting, or one complete or revoked gives false without a write.
bool YouTube::set_auto_stop(const std::string& broadcast_id, bool on) {
    json record = life(broadcast_id);
    auto details = record.find("contentDetails");
    if (details == record.end() || !details->is_object()) return false;
    // When enableAutoStop is absent, it counts as different, so the update goes ahead.
    if (details->contains("enableAutoStop") && (*details)["enableAutoStop"] == on) return false;
    std::string state = lumar::json::str(at(record, "status"), "lifeCycleStatus");
    if (state == "complete" || state == "revoked") return false;
    // The update replaces the whole part: everything read is sent back, so recording
    // and DVR settings made in the studio survive.
    json whole = *details;
    whole.erase("boundStreamId");
    whole.erase("boundStreamLastUpdateTimeMs");
    whole["enableAutoStop"] = on;
    api({.method = "PUT", .path = "/liveBroadcasts", .query = {{"part", "contentDetails"}},
         .body = json{{"id", broadcast_id}, {"contentDetails", whole}}});
    return true;
}

void YouTube::delete_broadcast(const std::string& broadcast_id) {
    // An empty state means YouTube did not list the broadcast: nothing is deleted and nothing is
    // thrown. Only created or ready broadcasts are deleted; any other known state throws
    // YT_STARTED.
    std::string state = lumar::json::str(at(life(broadcast_id), "status"), "lifeCycleStatus");
    if (!state.empty() && state != "created" && state != "ready") throw PlatformError(texts::YT_STARTED);
    if (!state.empty()) api({.method = "DELETE", .path = "/liveBroadcasts", .query = {{"id", broadcast_id}}});
}

void YouTube::stop_broadcast(const std::string& broadcast_id) {
    // Moves the broadcast to complete; a refusal comes back as net::Error from api.
    api({.method = "POST", .path = "/liveBroadcasts/transition",
         .query = {{"broadcastStatus", "complete"}, {"id", broadcast_id}, {"part", "id"}}});
}

// No API failure escapes from here: request errors become a failed check whose detail holds the
// error text cut to 120 characters. A found broadcast counts as ok even without a bound stream,
// with stream_bound false and YT_NOT_BOUND as detail.
BroadcastCheck YouTube::verify_broadcast(const std::string& broadcast_id) {
    json item;
    try {
        item = first_item(
            api({.path = "/liveBroadcasts", .query = {{"part", "snippet,status,contentDetails"}, {"id", broadcast_id}}}));
    } catch (const std::exception& e) {
        return {.ok = false, .detail = fmt::format(fmt::runtime(texts::YT_ASK_FAILED), utf8::cut(e.what(), 120))};
    }
    if (item.is_null()) return {.ok = false, .detail = texts::YT_NOT_THERE};
    bool bound = !lumar::json::str(at(item, "contentDetails"), "boundStreamId").empty();
    return {.ok = true,
            .title = lumar::json::str(at(item, "snippet"), "title"),
            .status = youtube_life_words(lumar::json::str(at(item, "status"), "lifeCycleStatus")),
            .watch_url = "https://youtu.be/" + broadcast_id,
            .stream_bound = bound,
            .detail = bound ? "" : texts::YT_NOT_BOUND};
}

std::string YouTube::description(const std::string& video_id) {
    json item = first_item(api({.path = "/videos", .query = {{"part", "snippet"}, {"id", video_id}}}));
    // A missing video or snippet gives an empty description, since at() on a null item returns the
    // empty object.
    return lumar::json::str(at(item, "snippet"), "description");
}

void YouTube::set_description(const std::string& video_id, const std::string& text) {
    json item = first_item(api({.path = "/videos", .query = {{"part", "snippet"}, {"id", video_id}}}));
    if (item.is_null()) throw PlatformError(texts::YT_VIDEO_MISSING);
    // The whole snippet goes back: the update erases whatever it leaves out.
    json snippet = at(item, "snippet");
    snippet["description"] = clean_description(text);
    // A snippet without a category gets the same one new broadcasts use.
    if (lumar::json::str(snippet, "categoryId").empty()) snippet["categoryId"] = CATEGORY;
    api({.method = "PUT", .path = "/videos", .query = {{"part", "snippet"}}, .body = json{{"id", video_id}, {"snippet", snippet}}});
}

std::vector<YouTubeStreamRow> YouTube::list_streams() {
    std::vector<YouTubeStreamRow> rows;
    std::string page;
    // Pages of 50 follow nextPageToken until none is given, for at most 100 requests and so at
    // most 5000 rows; streams without a title get YT_NO_TITLE.
    for (int guard = 0; guard < 100; ++guard) {
        Call call{.path = "/liveStreams", .query = {{"part", "id,snippet,cdn"}, {"mine", "true"}, {"maxResults", "50"}}};
        if (!page.empty()) call.query.emplace_back("pageToken", page);
        json answer = api(call);
        const json& items = at(answer, "items");
        if (items.is_array())
            for (const auto& s : items) {
                std::string title = lumar::json::str(at(s, "snippet"), "title");
                rows.push_back({.id = lumar::json::str(s, "id"),
                                .title = title.empty() ? texts::YT_NO_TITLE : title,
                                .key = lumar::json::str(at(at(s, "cdn"), "ingestionInfo"), "streamName")});
            }
        page = lumar::json::str(answer, "nextPageToken");
        if (page.empty()) break;
    }
    return rows;
}

YouTubeStreamRow YouTube::make_stream(const std::string& title) {
    // Creates a reusable stream. An empty title gets YT_STREAM_TITLE, and any other title goes
    // through clean_title.
    json stream = api({.method = "POST", .path = "/liveStreams", .query = {{"part", "snippet,cdn,contentDetails"}},
                       .body = json{{"snippet", {{"title", title.empty() ? texts::YT_STREAM_TITLE : clean_title(title)}}},
                                    {"cdn", INGEST_SETTINGS},
                                    {"contentDetails", {{"isReusable", true}}}}});
    return {.id = lumar::json::str(stream, "id"),
            .title = lumar::json::str(at(stream, "snippet"), "title"),
            .key = lumar::json::str(at(at(stream, "cdn"), "ingestionInfo"), "streamName")};
}

json YouTube::own_channel(const std::string& part) {
    return first_item(api({.path = "/channels", .query = {{"part", part}, {"mine", "true"}}}));
}

}  // namespace lumar::platforms
