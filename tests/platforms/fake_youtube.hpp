// A stand-in for the YouTube Data API (live broadcasts, live streams, videos,
// thumbnails, channels) and Google's token endpoint, on their real host names. It
// refuses a missing or stale bearer token, a missing or unknown `part`, an update that
// leaves out required fields, a title or description YouTube would refuse ("<", ">", a
// title over 100 characters, a description over 5000 bytes), and a refresh token it does
// not know. As the API, it
// answers with the id and only the parts asked for, and a write sets only those parts.
// Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

#include "tests/platforms/fake_host.hpp"

namespace lumar::testing {

class FakeYouTube : public FakeHost {
public:
    static constexpr const char* CLIENT_ID = "client-1.apps.googleusercontent.com";
    static constexpr const char* CLIENT_SECRET = "client-secret-1";
    static constexpr const char* REFRESH = "refresh-1";

    FakeYouTube();

    // The desktop client file a person downloads from Google's console for this client.
    static std::string desktop_file();

    // The authorized-user record as the OAuth library writes it; `expired` dates it past.
    nlohmann::json token_record(bool expired);
    // A valid bearer token (as if renewed) and its count of renewals so far.
    int refreshes() const;
    // Makes every refresh token unknown, as a revoked grant.
    void revoke();

    // A reusable stream; returns its id.
    std::string add_stream(const std::string& title);
    std::string add_broadcast(const std::string& life, const std::string& bound_stream,
                              const nlohmann::json& content_details = nlohmann::json::object());
    nlohmann::json broadcast(const std::string& id) const;
    nlohmann::json stream(const std::string& id) const;
    size_t stream_count() const;
    std::string stream_key(const std::string& id) const;
    // Fields the church set in the studio, kept on the video's snippet.
    void set_snippet_extra(const std::string& id, const nlohmann::json& fields);
    std::string channel_id() const { return "UCfakechannel01"; }
    std::string channel_title() const { return "Церковь на холме"; }
    // Thumbnails received per broadcast id.
    std::set<std::string> thumbnails() const;

private:
    bool authorised(const httplib::Request& req, httplib::Response& res) const;
    // The names in `part`, all of them known for the resource; else answers 400 and nullopt.
    static std::optional<std::set<std::string>> parts(const httplib::Request& req, httplib::Response& res,
                                                      const std::set<std::string>& known);
    std::string new_access();

    std::set<std::string> access_;
    std::set<std::string> refresh_ = {REFRESH};
    int refreshes_ = 0;
    int next_ = 1;
    nlohmann::json broadcasts_ = nlohmann::json::object();
    nlohmann::json streams_ = nlohmann::json::object();
    std::set<std::string> thumbnails_;
};

}  // namespace lumar::testing
