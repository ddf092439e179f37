/*
 * Plays the OAuth token endpoint and the live-streaming calls of the Data API, keeping broadcasts
 * and streams as JSON resources keyed by id under mutex_. Each API handler first runs
 * authorised(), which wants a Bearer token from access_ and takes mutex_ itself, then parts(),
 * which reads the part list; only after both does it lock. Answers and most stored writes pass
 * through only(), so they show or keep just the named parts. Access tokens, broadcast ids and
 * stream ids all draw on one counter, next_, and test helpers seed or read the same state under
 * the same lock.
 */
#include "tests/platforms/fake_youtube.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "agent/base/utf8.hpp"

namespace lumar::testing {

using nlohmann::json;

namespace {

constexpr const char* UNAUTHENTICATED =
    R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})";

std::string error_body(int code, const std::string& message) {
    return json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// The part names each resource kind accepts; parts() refuses any other with unknownPart.
const std::set<std::string> BROADCAST_PARTS = {"id", "snippet", "status", "contentDetails", "monetizationDetails"};
const std::set<std::string> STREAM_PARTS = {"id", "snippet", "cdn", "status", "contentDetails"};
const std::set<std::string> VIDEO_PARTS = {"id", "snippet", "status", "contentDetails", "liveStreamingDetails"};
const std::set<std::string> CHANNEL_PARTS = {"id", "snippet", "status", "contentDetails", "brandingSettings"};

// What the API refuses in a snippet, as its reason; empty when the snippet is fine. The
// whole request fails for one "<" or ">" in the title or description, a title over 100
// characters or a description over 5000 UTF-8 bytes.
std::string snippet_refused(const json& snippet) {
    // A missing or non-string title or description counts as empty. The title is measured with
    // utf8::count but the description in bytes, so 2,600 Cyrillic letters (5,200 bytes) of
    // description are refused.
    if (!snippet.is_object()) return {};
    auto text = [&](const char* key) {
        return snippet.contains(key) && snippet[key].is_string() ? snippet[key].get<std::string>() : std::string();
    };
    const std::string title = text("title"), description = text("description");
    if (title.find_first_of("<>") != std::string::npos) return "invalidTitle: title contains invalid characters";
    if (lumar::utf8::count(title) > 100) return "invalidTitle: title is too long";
    if (description.find_first_of("<>") != std::string::npos)
        return "invalidDescription: description contains invalid characters";
    if (description.size() > 5000) return "invalidDescription: description is too long";
    return {};
}

// What the API answers with: the resource's id and only the parts that were asked for.
json only(const json& resource, const std::set<std::string>& parts) {
    // id is always kept: part=snippet on a broadcast gives id and snippet, without status or
    // contentDetails.
    json out = json::object();
    for (const auto& [name, value] : resource.items())
        if (name == "id" || parts.contains(name)) out[name] = value;
    return out;
}

// UTC time with a fixed .123456 fraction, used for token_record's expiry; gmtime_r is the POSIX
// reentrant call.
std::string iso(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.123456Z", &utc);
    return buf;
}

}  // namespace

FakeYouTube::FakeYouTube() : FakeHost({"www.googleapis.com", "oauth2.googleapis.com", "youtube.googleapis.com"}) {
    // Checks client credentials (401), grant type (400), then the refresh token against refresh_,
    // which revoke() empties; each success counts in refreshes_ and adds an access token good for
    // 3599 seconds.
    on("POST", "/token", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("client_id") != CLIENT_ID || req.get_param_value("client_secret") != CLIENT_SECRET)
            return json_answer(res, 401, R"({"error":"invalid_client","error_description":"Unauthorized"})");
        if (req.get_param_value("grant_type") != "refresh_token")
            return json_answer(res, 400, R"({"error":"unsupported_grant_type"})");
        std::lock_guard lock(mutex_);
        if (!refresh_.count(req.get_param_value("refresh_token")))
            return json_answer(res, 400,
                               R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
        ++refreshes_;
        json answer = {{"access_token", new_access()},
                       {"expires_in", 3599},
                       {"scope", "https://www.googleapis.com/auth/youtube"},
                       {"token_type", "Bearer"}};
        json_answer(res, 200, answer.dump());
    });
    on("POST", "/youtube/v3/liveBroadcasts/bind", [this](const httplib::Request& req, httplib::Response& res) {
        // parts() runs only once authorisation passes, so a bad token gets 401 whatever the part
        // list; either helper writes its own error into res and leaves the optional empty.
        auto asked = authorised(req, res) ? parts(req, res, BROADCAST_PARTS) : std::nullopt;
        if (!asked) return;
        std::lock_guard lock(mutex_);
        std::string id = req.get_param_value("id");
        if (!broadcasts_.contains(id)) return json_answer(res, 404, error_body(404, "Broadcast not found"));
        auto& b = broadcasts_[id];
        std::string stream = req.get_param_value("streamId");
        if (!stream.empty() && !streams_.contains(stream)) return json_answer(res, 404, error_body(404, "Stream not found"));
        // An empty streamId unbinds and moves a ready broadcast back to created; a known stream
        // binds and moves created to ready, leaving other states such as live as they are.
        if (stream.empty()) {
            b["contentDetails"].erase("boundStreamId");
            if (b["status"]["lifeCycleStatus"] == "ready") b["status"]["lifeCycleStatus"] = "created";
        } else {
            b["contentDetails"]["boundStreamId"] = stream;
            b["contentDetails"]["boundStreamLastUpdateTimeMs"] = "2026-12-16T10:00:00Z";
            if (b["status"]["lifeCycleStatus"] == "created") b["status"]["lifeCycleStatus"] = "ready";
        }
        json_answer(res, 200, only(b, *asked).dump());
    });
    on("POST", "/youtube/v3/liveBroadcasts/transition", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, BROADCAST_PARTS) : std::nullopt;
        if (!asked) return;
        std::lock_guard lock(mutex_);
        std::string id = req.get_param_value("id");
        if (!broadcasts_.contains(id)) return json_answer(res, 404, error_body(404, "Broadcast not found"));
        // Any broadcastStatus value is stored as the life cycle status as given.
        broadcasts_[id]["status"]["lifeCycleStatus"] = req.get_param_value("broadcastStatus");
        json_answer(res, 200, only(broadcasts_[id], *asked).dump());
    });
    on("POST", "/youtube/v3/liveBroadcasts", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, BROADCAST_PARTS) : std::nullopt;
        if (!asked) return;
        // A write sets only the parts it names; the rest of the body is ignored.
        auto body = json::parse(req.body, nullptr, false);
        // Filtering comes first, so a snippet sent without part=snippet is dropped and the
        // required-field check then answers 400.
        if (body.is_object()) body = only(body, *asked);
        if (!body.is_object() || !body["snippet"]["title"].is_string() ||
            !body["snippet"]["scheduledStartTime"].is_string() || !body["status"]["privacyStatus"].is_string())
            return json_answer(res, 400, error_body(400, "Required field missing"));
        if (auto why = snippet_refused(body["snippet"]); !why.empty()) return json_answer(res, 400, error_body(400, why));
        std::lock_guard lock(mutex_);
        std::string id = "bc" + std::to_string(next_++);
        body["id"] = id;
        // The server sets the life cycle to created and fills monitorStream and recordFromStart;
        // any id in the body is overwritten.
        body["status"]["lifeCycleStatus"] = "created";
        body["contentDetails"]["monitorStream"] = {{"enableMonitorStream", true}, {"broadcastStreamDelayMs", 0}};
        body["contentDetails"]["recordFromStart"] = true;
        broadcasts_[id] = body;
        json_answer(res, 200, only(body, *asked).dump());
    });
    on("PUT", "/youtube/v3/liveBroadcasts", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, BROADCAST_PARTS) : std::nullopt;
        if (!asked) return;
        if (!asked->contains("contentDetails"))
            return json_answer(res, 400, error_body(400, "Required: part contentDetails"));
        // This body is not filtered by part; its id picks the broadcast and
        // contentDetails.monitorStream is required.
        auto body = json::parse(req.body, nullptr, false);
        std::lock_guard lock(mutex_);
        std::string id = body.is_object() ? body.value("id", "") : "";
        if (!broadcasts_.contains(id)) return json_answer(res, 404, error_body(404, "Broadcast not found"));
        if (!body["contentDetails"].contains("monitorStream"))
            return json_answer(res, 400, error_body(400, "Required: contentDetails.monitorStream"));
        auto& b = broadcasts_[id];
        json kept = b["contentDetails"];
        // The update replaces the whole part; only the bound stream is not the caller's.
        b["contentDetails"] = body["contentDetails"];
        // Example: a broadcast holding enableDvr and a bound stream, updated with only
        // monitorStream, keeps the bound stream but loses enableDvr.
        for (const char* bound : {"boundStreamId", "boundStreamLastUpdateTimeMs"})
            if (kept.contains(bound)) b["contentDetails"][bound] = kept[bound];
        json_answer(res, 200, only(b, *asked).dump());
    });
    on("GET", "/youtube/v3/liveBroadcasts", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, BROADCAST_PARTS) : std::nullopt;
        if (!asked) return;
        std::lock_guard lock(mutex_);
        json items = json::array();
        // Lookup is only by id; an unknown or absent id gives an empty list, not an error.
        if (broadcasts_.contains(req.get_param_value("id")))
            items.push_back(only(broadcasts_[req.get_param_value("id")], *asked));
        json_answer(res, 200, json{{"items", items}}.dump());
    });
    on("DELETE", "/youtube/v3/liveBroadcasts", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        std::lock_guard lock(mutex_);
        if (!broadcasts_.contains(req.get_param_value("id")))
            return json_answer(res, 404, error_body(404, "Broadcast not found"));
        broadcasts_.erase(req.get_param_value("id"));
        res.status = 204;
    });
    on("GET", "/youtube/v3/liveStreams", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, STREAM_PARTS) : std::nullopt;
        if (!asked) return;
        std::lock_guard lock(mutex_);
        json items = json::array();
        json answer = json::object();
        if (req.has_param("id")) {
            if (streams_.contains(req.get_param_value("id")))
                items.push_back(only(streams_[req.get_param_value("id")], *asked));
        } else if (req.get_param_value("mine") == "true") {
            // pageToken is a plain offset and maxResults defaults to 5: with 7 streams the first
            // page holds indexes 0 to 4 and token "5", the second 5 and 6 and no token, as 10 is
            // not below 7.
            size_t per = std::stoul(req.has_param("maxResults") ? req.get_param_value("maxResults") : "5");
            size_t from = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
            size_t i = 0;
            for (const auto& [id, s] : streams_.items()) {
                if (i >= from && items.size() < per) items.push_back(only(s, *asked));
                ++i;
            }
            if (from + per < streams_.size()) answer["nextPageToken"] = std::to_string(from + per);
        } else {
            return json_answer(res, 400, error_body(400, "No filter selected"));
        }
        answer["items"] = items;
        json_answer(res, 200, answer.dump());
    });
    on("POST", "/youtube/v3/liveStreams", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, STREAM_PARTS) : std::nullopt;
        if (!asked) return;
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_object()) body = only(body, *asked);
        if (!body.is_object() || !body["snippet"]["title"].is_string() || !body["cdn"]["ingestionType"].is_string() ||
            !body["cdn"]["resolution"].is_string() || !body["cdn"]["frameRate"].is_string())
            return json_answer(res, 400, error_body(400, "Required field missing"));
        // add_stream locks mutex_ itself, so it runs before this lock; the stored cdn is the
        // fake's own rtmp record, the body's cdn fields are only required, and a sent
        // contentDetails is copied over.
        std::string id = add_stream(body["snippet"]["title"]);
        std::lock_guard lock(mutex_);
        if (body.contains("contentDetails")) streams_[id]["contentDetails"] = body["contentDetails"];
        json_answer(res, 200, only(streams_[id], *asked).dump());
    });
    on("POST", "/upload/youtube/v3/thumbnails/set", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        std::lock_guard lock(mutex_);
        std::string id = req.get_param_value("videoId");
        if (!broadcasts_.contains(id)) return json_answer(res, 404, error_body(404, "Video not found"));
        // Content-Type must be exactly image/jpeg, so one with parameters is refused, and the raw
        // body must not be empty.
        if (req.get_header_value("Content-Type") != "image/jpeg" || req.body.empty())
            return json_answer(res, 400, error_body(400, "Media type not supported"));
        thumbnails_.insert(id);
        json_answer(res, 200, R"({"items":[{"default":{"url":"https://i.ytimg.test/x.jpg"}}]})");
    });
    on("GET", "/youtube/v3/videos", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, VIDEO_PARTS) : std::nullopt;
        if (!asked) return;
        std::lock_guard lock(mutex_);
        json items = json::array();
        std::string id = req.get_param_value("id");
        // A video is built from its broadcast's snippet and status alone, so liveStreamingDetails
        // and contentDetails never appear even when asked for.
        if (broadcasts_.contains(id))
            items.push_back(only({{"id", id}, {"snippet", broadcasts_[id]["snippet"]}, {"status", broadcasts_[id]["status"]}},
                                 *asked));
        json_answer(res, 200, json{{"items", items}}.dump());
    });
    on("PUT", "/youtube/v3/videos", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, VIDEO_PARTS) : std::nullopt;
        if (!asked) return;
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_object()) body = only(body, *asked);
        std::lock_guard lock(mutex_);
        std::string id = body.is_object() ? body.value("id", "") : "";
        if (!broadcasts_.contains(id)) return json_answer(res, 404, error_body(404, "Video not found"));
        if (!body["snippet"]["title"].is_string() || !body["snippet"]["categoryId"].is_string())
            return json_answer(res, 400, error_body(400, "Required: snippet.title, snippet.categoryId"));
        if (auto why = snippet_refused(body["snippet"]); !why.empty()) return json_answer(res, 400, error_body(400, why));
        broadcasts_[id]["snippet"] = body["snippet"];
        json_answer(res, 200, json{{"id", id}, {"snippet", body["snippet"]}}.dump());
    });
    on("GET", "/youtube/v3/channels", [this](const httplib::Request& req, httplib::Response& res) {
        auto asked = authorised(req, res) ? parts(req, res, CHANNEL_PARTS) : std::nullopt;
        if (!asked) return;
        json item = {{"id", channel_id()}, {"snippet", {{"title", channel_title()}}}};
        json_answer(res, 200, json{{"items", json::array({only(item, *asked)})}}.dump());
    });
}

// Does not lock; its callers, the token handler and token_record, hold mutex_ around it.
std::string FakeYouTube::new_access() {
    std::string token = "ya29.access-" + std::to_string(next_++);
    access_.insert(token);
    return token;
}

std::string FakeYouTube::desktop_file() {
    return json{{"installed", {{"client_id", CLIENT_ID}, {"client_secret", CLIENT_SECRET}}}}.dump();
}

// An expired record carries "ya29.stale", which is never in access_, with an expiry five minutes
// past, so every API call gets 401 until the client refreshes; otherwise the token is live and
// expires in 50 minutes.
json FakeYouTube::token_record(bool expired) {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::system_clock::now();
    std::string access = expired ? "ya29.stale" : new_access();
    return {{"token", access},
            {"refresh_token", REFRESH},
            {"token_uri", "https://oauth2.googleapis.com/token"},
            {"client_id", CLIENT_ID},
            {"client_secret", CLIENT_SECRET},
            {"scopes", {"https://www.googleapis.com/auth/youtube"}},
            {"expiry", iso(expired ? now - std::chrono::minutes(5) : now + std::chrono::minutes(50))}};
}

int FakeYouTube::refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}

// Empties both sets, so every later API call gets 401 and every refresh gets invalid_grant.
void FakeYouTube::revoke() {
    std::lock_guard lock(mutex_);
    refresh_.clear();
    access_.clear();
}

// The stream key is "key-" plus the id, e.g. "key-st12"; the ingestion addresses are fixed.
std::string FakeYouTube::add_stream(const std::string& title) {
    std::lock_guard lock(mutex_);
    std::string id = "st" + std::to_string(next_++);
    streams_[id] = {{"id", id},
                    {"snippet", {{"title", title}}},
                    {"cdn",
                     {{"ingestionType", "rtmp"},
                      {"resolution", "variable"},
                      {"frameRate", "variable"},
                      {"ingestionInfo",
                       {{"ingestionAddress", "rtmp://a.rtmp.youtube.com/live2"},
                        {"backupIngestionAddress", "rtmp://b.rtmp.youtube.com/live2?backup=1"},
                        {"streamName", "key-" + id}}}}}};
    return id;
}

// content_details is merged by top-level key, so a given monitorStream replaces the whole default
// object; a bound stream is set without the bind route's timestamp, whatever the life status.
std::string FakeYouTube::add_broadcast(const std::string& life, const std::string& bound_stream,
                                       const json& content_details) {
    std::lock_guard lock(mutex_);
    std::string id = "bc" + std::to_string(next_++);
    json b = {{"id", id},
              {"snippet", {{"title", "Служение"}, {"description", ""}, {"categoryId", "29"}}},
              {"status", {{"lifeCycleStatus", life}, {"privacyStatus", "public"}}},
              {"contentDetails",
               {{"enableAutoStop", true},
                {"enableDvr", true},
                {"recordFromStart", true},
                {"monitorStream", {{"enableMonitorStream", true}}}}}};
    b["contentDetails"].update(content_details);
    if (!bound_stream.empty()) b["contentDetails"]["boundStreamId"] = bound_stream;
    broadcasts_[id] = b;
    return id;
}

// Returns a copy, or JSON null for an unknown id.
json FakeYouTube::broadcast(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return broadcasts_.contains(id) ? broadcasts_[id] : json(nullptr);
}

json FakeYouTube::stream(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return streams_.contains(id) ? streams_[id] : json(nullptr);
}

size_t FakeYouTube::stream_count() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

// The id must name a stream: on null the chained operator[] yields a null value that cannot
// convert to a string, and nlohmann::json throws.
std::string FakeYouTube::stream_key(const std::string& id) const {
    return stream(id)["cdn"]["ingestionInfo"]["streamName"];
}

// Merges top-level snippet keys, replacing same-named ones; GET videos shows them until a PUT
// videos replaces the whole snippet.
void FakeYouTube::set_snippet_extra(const std::string& id, const json& fields) {
    std::lock_guard lock(mutex_);
    broadcasts_[id]["snippet"].update(fields);
}

std::set<std::string> FakeYouTube::thumbnails() const {
    std::lock_guard lock(mutex_);
    return thumbnails_;
}

// Takes mutex_, so handlers call it before their own lock; the header must begin with exactly
// "Bearer " (the seven characters cut below) and the rest must be a token in access_.
bool FakeYouTube::authorised(const httplib::Request& req, httplib::Response& res) const {
    std::string auth = req.get_header_value("Authorization");
    std::lock_guard lock(mutex_);
    if (auth.rfind("Bearer ", 0) != 0 || !access_.count(auth.substr(7))) {
        json_answer(res, 401, UNAUTHENTICATED);
        return false;
    }
    return true;
}

std::optional<std::set<std::string>> FakeYouTube::parts(const httplib::Request& req, httplib::Response& res,
                                                        const std::set<std::string>& known) {
    std::set<std::string> asked;
    std::string list = req.get_param_value("part");
    // Splits on commas and trims spaces, skipping empty names: "snippet, status,," gives {snippet,
    // status}; looping up to at == size still reads the last name.
    for (size_t at = 0; at <= list.size();) {
        size_t comma = std::min(list.find(',', at), list.size());
        std::string name = list.substr(at, comma - at);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) asked.insert(name);
        at = comma + 1;
    }
    if (asked.empty()) {
        json_answer(res, 400, error_body(400, "Required parameter: part"));
        return std::nullopt;
    }
    // The set is sorted, so the error names the alphabetically first unknown part.
    for (const auto& name : asked)
        if (!known.contains(name)) {
            json_answer(res, 400, error_body(400, "unknownPart: " + name));
            return std::nullopt;
        }
    return asked;
}

}  // namespace lumar::testing
