#include "tests/platforms/fake_vk.hpp"

namespace lumar::testing {

using nlohmann::json;

std::string vk_error(int code, const std::string& message) {
    return json{{"error", {{"error_code", code}, {"error_msg", message}, {"request_params", json::array()}}}}.dump();
}

FakeVk::FakeVk() : FakeHost({"api.vk.com", "pu.vk.com"}) {
    on("POST", R"(/method/([A-Za-z.]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("access_token") != TOKEN)
            return json_answer(res, 200, vk_error(5, "User authorization failed: invalid access_token (4)."));
        if (req.get_param_value("v").empty())
            return json_answer(res, 200, vk_error(8, "Invalid request: v (version) is required"));
        std::string method = req.matches[1];
        std::string group = req.get_param_value("group_id");
        std::lock_guard lock(mutex_);
        json response;
        if (method == "users.get") {
            response = json::array({{{"id", 1001}, {"first_name", "Иван"}}});
        } else if (method == "video.startStreaming") {
            if (req.get_param_value("name").empty()) return json_answer(res, 200, vk_error(100, "name is undefined"));
            response = {{"video_id", next_video_++}, {"stream", {{"url", INGEST}, {"key", "vk-live-key"}}}};
            if (!omit_owner_) response["owner_id"] = group.empty() ? 1001 : -std::stoll(group);
        } else if (method == "video.stopStreaming") {
            response = 1;
        } else if (method == "video.get") {
            std::string videos = req.get_param_value("videos");
            auto cut = videos.find('_');
            json item = {{"id", std::stoll(videos.substr(cut + 1))},
                         {"owner_id", std::stoll(videos.substr(0, cut))},
                         {"title", "Служение"},
                         {"live", 1},
                         {"live_status", live_status_}};
            response = {{"count", 1}, {"items", json::array({item})}};
        } else if (method == "video.getThumbUploadUrl") {
            response = {{"upload_url", "https://pu.vk.com/c909/upload.php?act=video_thumb&hash=abc"}};
        } else if (method == "video.saveUploadedThumb") {
            if (req.get_param_value("thumb_json") != UPLOAD_ANSWER || req.get_param_value("set_thumb") != "1")
                return json_answer(res, 200, vk_error(100, "One of the parameters specified was missing or invalid"));
            thumb_saved_ = true;
            response = {{"thumb_url", "https://sun.userapi.test/t.jpg"}};
        } else {
            return json_answer(res, 200, vk_error(3, "Unknown method passed"));
        }
        json_answer(res, 200, json{{"response", response}}.dump());
    });
    on("POST", "/c909/upload.php", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_file("file") || req.get_file_value("file").content_type != "image/jpeg" ||
            req.get_file_value("file").content.empty())
            return json_answer(res, 200, R"({"error":"no file"})");
        res.status = 200;
        res.set_content(UPLOAD_ANSWER, "text/html");
    });
}

void FakeVk::fail_method(const std::string& method, int code, int times) {
    script({.method = "POST", .path_prefix = "/method/" + method, .status = 200,
            .body = vk_error(code, "Error " + std::to_string(code)), .times = times});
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
