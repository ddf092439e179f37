// A stand-in for the VK API method host and its thumbnail upload host, on the real
// names. Every method needs the right `access_token` and a `v`; ids are whole numbers as
// VK takes them (a community's short name is only understood by utils.resolveScreenName),
// and video.get finds only a video started for that owner: "-{community}" or the token
// owner's own id. Scripted answers give VK's error codes. The upload answer is odd-spaced
// text that must come back unchanged as `thumb_json`. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

#include "tests/platforms/fake_host.hpp"

namespace lumar::testing {

class FakeVk : public FakeHost {
public:
    static constexpr const char* TOKEN = "vk1.a.token";
    static constexpr const char* INGEST = "rtmp://ovsu.okcdn.ru/input/";
    static constexpr const char* UPLOAD_ANSWER = R"({"hash":"h1", "photo" : "{\"x\":1}","server":5})";
    // The token owner's id: the owner of broadcasts on the personal page.
    static constexpr long long USER = 1001;

    FakeVk();

    // Answers the method with VK's error of that code for the next `times` calls.
    void fail_method(const std::string& method, int code, int times = 1);
    // A community short name that utils.resolveScreenName knows.
    void add_screen_name(const std::string& name, long long group);
    // Leaves owner_id out of the startStreaming answer.
    void set_omit_owner(bool on);
    // Live status of the videos that video.get reports.
    void set_live_status(const std::string& status);
    bool thumb_saved() const;

private:
    bool omit_owner_ = false;
    std::string live_status_ = "waiting";
    int next_video_ = 456239017;
    std::map<std::string, long long> screen_names_;
    // "{owner}_{id}" of every started video.
    std::set<std::string> videos_;
    bool thumb_saved_ = false;
};

// VK's error answer (HTTP 200) for a method call.
std::string vk_error(int code, const std::string& message);

}  // namespace lumar::testing
