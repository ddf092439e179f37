/*
 * Answers every API method on one route: the handler checks token and version, then the id
 * parameters, and only then locks mutex_ and dispatches on the method name from the path. Videos
 * started by video.startStreaming are remembered as "{owner}_{id}" strings that video.get looks up
 * later. The cover flow runs getThumbUploadUrl, a multipart post to upload.php, then
 * saveUploadedThumb with that post's answer; test-thread setters change the same state under
 * mutex_.
 */
#include "tests/platforms/fake_vk.hpp"

#include <charconv>
#include <optional>

namespace lumar::testing {

using nlohmann::json;

std::string vk_error(int code, const std::string& message) {
    return json{{"error", {{"error_code", code}, {"error_msg", message}, {"request_params", json::array()}}}}.dump();
}

namespace {

// VK takes ids only as whole numbers; a community's short name is no id.
std::optional<long long> integer(const std::string& text) {
    // from_chars must consume the whole text, so "42" and "-42" pass while "", "42abc", a short
    // name such as "club1" or a value beyond long long give nullopt.
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string invalid(const std::string& param) {
    return vk_error(100, "One of the parameters specified was missing or invalid: " + param + " not integer");
}

}  // namespace

FakeVk::FakeVk() : FakeHost({"api.vk.com", "pu.vk.com"}) {
    on("POST", R"(/method/([A-Za-z.]+))", [this](const httplib::Request& req, httplib::Response& res) {
        // Every failure is HTTP 200 with an error object, checked in this order: token (5),
        // version (8), then group_id, which must be a positive integer, and owner_id, which may be
        // negative.
        if (req.get_param_value("access_token") != TOKEN)
            return json_answer(res, 200, vk_error(5, "User authorization failed: invalid access_token (4)."));
        if (req.get_param_value("v").empty())
            return json_answer(res, 200, vk_error(8, "Invalid request: v (version) is required"));
        std::string method = req.matches[1];
        std::string group = req.get_param_value("group_id");
        if (!group.empty() && (!integer(group) || *integer(group) <= 0)) return json_answer(res, 200, invalid("group_id"));
        if (req.has_param("owner_id") && !integer(req.get_param_value("owner_id")))
            return json_answer(res, 200, invalid("owner_id"));
        std::lock_guard lock(mutex_);
        json response;
        if (method == "users.get") {
            response = json::array({{{"id", USER}, {"first_name", "Иван"}}});
        } else if (method == "utils.resolveScreenName") {
            auto known = screen_names_.find(req.get_param_value("screen_name"));
            // An unknown name is an empty list, not an error.
            response = known == screen_names_.end() ? json::array()
                                                    : json{{"type", "group"}, {"object_id", known->second}};
        } else if (method == "video.startStreaming") {
            if (req.get_param_value("name").empty()) return json_answer(res, 200, vk_error(100, "name is undefined"));
            // Without a community the broadcast is the token owner's own.
            long long owner = group.empty() ? USER : -*integer(group);
            // Example: group_id=77 stores "-77_456239017" and the next start gets 456239018;
            // without group_id the owner is 1001.
            long long id = next_video_++;
            videos_.insert(std::to_string(owner) + "_" + std::to_string(id));
            response = {{"video_id", id}, {"stream", {{"url", INGEST}, {"key", "vk-live-key"}}}};
            if (!omit_owner_) response["owner_id"] = owner;
        } else if (method == "video.stopStreaming") {
            response = 1;
        } else if (method == "video.get") {
            // videos is split at the first '_' and both halves must be integers, but the lookup
            // uses the exact string, so "-077_5" parses yet never matches.
            std::string videos = req.get_param_value("videos");
            auto cut = videos.find('_');
            if (cut == std::string::npos || !integer(videos.substr(0, cut)) || !integer(videos.substr(cut + 1)))
                return json_answer(res, 200, invalid("videos"));
            json items = json::array();
            if (videos_.contains(videos))
                items.push_back({{"id", *integer(videos.substr(cut + 1))},
                                 {"owner_id", *integer(videos.substr(0, cut))},
                                 {"title", "Служение"},
                                 {"live", 1},
                                 {"live_status", live_status_}});
            response = {{"count", items.size()}, {"items", items}};
        } else if (method == "video.getThumbUploadUrl") {
            response = {{"upload_url", "https://pu.vk.com/c909/upload.php?act=video_thumb&hash=abc"}};
        } else if (method == "video.saveUploadedThumb") {
            // thumb_json must equal UPLOAD_ANSWER byte for byte, spacing included, and set_thumb
            // must be "1".
            if (req.get_param_value("thumb_json") != UPLOAD_ANSWER || req.get_param_value("set_thumb") != "1")
                return json_answer(res, 200, vk_error(100, "One of the parameters specified was missing or invalid"));
            thumb_saved_ = true;
            response = {{"thumb_url", "https://sun.userapi.test/t.jpg"}};
        } else {
            return json_answer(res, 200, vk_error(3, "Unknown method passed"));
        }
        json_answer(res, 200, json{{"response", response}}.dump());
    });
    // Serves the URL handed out by getThumbUploadUrl, whose query string the route ignores; a
    // missing, empty or non-JPEG file gets an error body, still with status 200.
    on("POST", "/c909/upload.php", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_file("file") || req.get_file_value("file").content_type != "image/jpeg" ||
            req.get_file_value("file").content.empty())
            return json_answer(res, 200, R"({"error":"no file"})");
        res.status = 200;
        res.set_content(UPLOAD_ANSWER, "text/html");
    });
}

// Scripts by path prefix, so failing "video.get" also fails video.getThumbUploadUrl calls until
// `times` is used up.
void FakeVk::fail_method(const std::string& method, int code, int times) {
    script({.method = "POST", .path_prefix = "/method/" + method, .status = 200,
            .body = vk_error(code, "Error " + std::to_string(code)), .times = times});
}

void FakeVk::add_screen_name(const std::string& name, long long group) {
    std::lock_guard lock(mutex_);
    screen_names_[name] = group;
}

void FakeVk::set_omit_owner(bool on) {
    std::lock_guard lock(mutex_);
    omit_owner_ = on;
}

void FakeVk::set_live_status(const std::string& status) {
    std::lock_guard lock(mutex_);
    live_status_ = status;
}

bool FakeVk::thumb_saved() const {
    std::lock_guard lock(mutex_);
    return thumb_saved_;
}

}  // namespace lumar::testing
