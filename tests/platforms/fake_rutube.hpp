// A stand-in for the RUTUBE Studio JSON API and its login renewal, on the real host
// names. It refuses what the Studio refuses: no valid `jwt` cookie, a CSRF header that
// differs from the `csrftoken` cookie, a foreign Referer, a malformed create body, a
// cover outside the `file` field, a refresh token spent before. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "tests/platforms/fake_host.hpp"

namespace lumar::testing {

class FakeRutube : public FakeHost {
public:
    static constexpr const char* INGEST = "rtmp://rtmp-lb.rutube.test/live_push";

    FakeRutube();

    // An unsigned token in the Studio's form; exp absent leaves the claim out.
    static std::string make_jwt(std::optional<long long> exp, const std::string& user_id = "777");
    static long long now();

    // A fresh login the Studio accepts, `left` seconds long; returns its cookie map.
    nlohmann::json login(long long left);
    // Only the newest refresh token works; every other is spent.
    std::string refresh_token() const;
    int generate_count() const;
    // A broadcast of this channel (or of another, which the Studio hides with a 403).
    std::string add_stream(const nlohmann::json& fields, bool foreign = false);
    nlohmann::json stream(const std::string& id) const;
    std::string perm_key() const;
    void set_channel_name(const std::string& name);
    // Whether listing rows name their author (the Studio varies).
    void set_rows_have_author(bool on);
    // Answers creation with the id under `video`, under `id`, or with none.
    void set_create_id_key(const std::string& key);

private:
    bool authorised(const httplib::Request& req, httplib::Response& res, bool unsafe) const;
    nlohmann::json row(const nlohmann::json& record) const;
    static std::string new_id();

    std::string jwt_;
    // Every token handed out stays good until its exp; only the newest refresh token works.
    std::map<std::string, long long> issued_;
    long long jwt_exp_ = 0;
    std::string refresh_;
    std::string perm_key_ = "perm_5f2c9a?sinfo=permtoken";
    std::string perm_video_;
    int generate_count_ = 1;
    std::string channel_name_ = "Церковь на холме";
    bool rows_have_author_ = true;
    std::string create_id_key_ = "video";
    nlohmann::json streams_ = nlohmann::json::array();
    std::set<std::string> foreign_;
};

}  // namespace lumar::testing
