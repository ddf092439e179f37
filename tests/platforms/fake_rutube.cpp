/*
 * Fakes the Studio's broadcast, cover, profile and login-renewal endpoints, keeping every
 * broadcast as a JSON record in streams_ under mutex_. Each handler first passes authorised(),
 * which looks the jwt cookie up in issued_ and, for writes, checks the CSRF pair and the Studio
 * origin; only then does it lock mutex_, because authorised takes that same non-recursive lock.
 * Test-thread calls such as login, add_stream and the setters change the same state under the same
 * lock, so a test seeds tokens and broadcasts, lets the client run, then reads stream(),
 * perm_key() or generate_count() back.
 */
#include "tests/platforms/fake_rutube.hpp"

#include <chrono>
#include <map>
#include <random>

namespace lumar::testing {

using nlohmann::json;

namespace {

// Encodes in the URL alphabet without padding: bits gather in val and each full 6-bit group is
// emitted. For the single byte 'M' (77) the loop emits index 77>>2 = 19 ('T') and keeps 2 bits;
// the tail shifts them up to index 16 ('Q'), giving "TQ".
std::string base64url(const std::string& in) {
    static const char* ABC = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(ABC[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(ABC[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

// Splits the Cookie header on ';', drops leading spaces and keeps everything after the first '='
// as the value, so "a=1; b=x=y" gives a→1 and b→x=y. A piece without '=' is skipped and a repeated
// name keeps its last value.
std::map<std::string, std::string> cookies_of(const httplib::Request& req) {
    std::map<std::string, std::string> out;
    std::string all = req.get_header_value("Cookie");
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find(';', pos);
        if (end == std::string::npos) end = all.size();
        std::string pair = all.substr(pos, end - pos);
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        if (auto eq = pair.find('='); eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
        pos = end + 1;
    }
    return out;
}

std::string random_hex(size_t n) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back("0123456789abcdef"[random() % 16]);
    return out;
}

const char* STUDIO = "https://studio.rutube.ru";

}  // namespace

long long FakeRutube::now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Joins three base64url segments: a fixed HS256 header, the payload and a literal in place of a
// signature, so only the payload carries meaning. user_id must be decimal digits, as std::stoll
// throws otherwise; exp is written only when given.
std::string FakeRutube::make_jwt(std::optional<long long> exp, const std::string& user_id) {
    json payload = {{"user_id", std::stoll(user_id)}};
    if (exp) payload["exp"] = *exp;
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
           base64url("signature");
}

std::string FakeRutube::new_id() { return random_hex(32); }

FakeRutube::FakeRutube() : FakeHost({"studio.rutube.ru", "rutube.ru"}) {
    // A create body must have exactly these eight keys with the fixed flag values; an extra or
    // missing key fails the size check, and a body that is not JSON parses to a discarded value
    // and fails is_object.
    on("POST", "/api/v2/video/create/stream/", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, true)) return;
        auto body = json::parse(req.body, nullptr, false);
        bool good = body.is_object() && body.size() == 8 && body.value("stream_status", "") == "wait" &&
                    body["title"].is_string() && body["description"].is_string() &&
                    body["category"].is_number_integer() && body["is_adult"] == false &&
                    body["is_hidden"] == false && body["push_auto_start"] == true && body["save_stream"] == true;
        if (!good) return json_answer(res, 400, R"({"detail":"bad create body"})");
        std::lock_guard lock(mutex_);
        std::string id = new_id();
        streams_.push_back({{"id", id},
                            {"title", body["title"]},
                            {"description", body["description"]},
                            {"category", body["category"]},
                            {"stream_status", "wait"},
                            {"access_status", "private"},
                            {"push_auto_start", true},
                            {"key_type", "one_off"},
                            {"input_key_gen", id + "?sinfo=onetime"},
                            {"input_servers", {{"primary", INGEST}, {"secondary", "rtmp://backup.rutube.test/live"}}}});
        // The id goes under create_id_key_ ("video" by default); when that is "none" the answer
        // holds only the title, and the id then shows up only in listings.
        json answer = {{"title", body["title"]}};
        if (create_id_key_ != "none") answer[create_id_key_] = id;
        json_answer(res, 200, answer.dump());
    });
    // One broadcast at a time holds the channel's permanent key: binding moves perm_key_ onto this
    // record and turns the previous holder back to a one-off key.
    on("POST", R"(/api/v1/video/stream/([^/]+)/permkey/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, true)) return;
        auto body = json::parse(req.body, nullptr, false);
        std::lock_guard lock(mutex_);
        std::string id = req.matches[1];
        auto it = std::find_if(streams_.begin(), streams_.end(), [&](const json& s) { return s["id"] == id; });
        if (it == streams_.end() || foreign_.count(id)) return json_answer(res, 404, R"({"detail":"Not found."})");
        if (body.is_object() && body.contains("new_key")) {
            // What the client must never ask: a new channel key, one of the few allowed.
            ++generate_count_;
            // The regenerated key serves every later binding; generate_count_ starts at 1, so the
            // first regeneration reports 2.
            perm_key_ = "perm_" + random_hex(6) + "?sinfo=regenerated";
        } else if (body != json{{"is_active", true}}) {
            return json_answer(res, 400, R"({"detail":"bad permkey body"})");
        }
        // Example: with A holding the key, binding B resets A's input_key_gen to
        // "A?sinfo=onetime", gives B perm_key_ and answers previous_video_id A; on the first
        // binding previous is empty and no record matches it.
        std::string previous = perm_video_;
        for (auto& s : streams_)
            if (s["id"] == previous) {
                s["key_type"] = "one_off";
                s["input_key_gen"] = previous + "?sinfo=onetime";
            }
        (*it)["key_type"] = "permanent";
        (*it)["input_key_gen"] = perm_key_;
        perm_video_ = id;
        json answer = {{"id", 1},
                       {"channel_id", 555},
                       {"perm_key", perm_key_},
                       {"previous_video_id", previous},
                       {"generate_count", generate_count_}};
        json_answer(res, 200, answer.dump());
    });
    on("GET", R"(/api/v2/video/stream/owner/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, false)) return;
        // The wanted statuses are wrapped in commas so only whole entries match:
        // stream_status=wait,live becomes ",wait,live," and a record in "wait" is found as
        // ",wait,".
        std::string wanted = "," + req.get_param_value("stream_status") + ",";
        size_t per_page = std::stoul(req.has_param("per_page") ? req.get_param_value("per_page") : "20");
        std::lock_guard lock(mutex_);
        json results = json::array();
        // Newest first, since streams_ is appended in creation order and walked in reverse;
        // foreign records are skipped, at most per_page rows (20 by default) are returned, and
        // has_next is always false.
        for (auto it = streams_.rbegin(); it != streams_.rend() && results.size() < per_page; ++it) {
            if (foreign_.count((*it)["id"])) continue;
            if (wanted.find("," + (*it)["stream_status"].get<std::string>() + ",") == std::string::npos) continue;
            results.push_back(row(*it));
        }
        json_answer(res, 200, json{{"results", results}, {"has_next", false}}.dump());
    });
    on("GET", R"(/api/v2/video/person/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, false)) return;
        std::lock_guard lock(mutex_);
        json results = json::array();
        for (auto it = streams_.rbegin(); it != streams_.rend() && results.empty(); ++it)
            if (!foreign_.count((*it)["id"])) results.push_back(row(*it));
        json_answer(res, 200, json{{"results", results}}.dump());
    });
    on("GET", R"(/api/v2/video/stream/([^/]+)/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, false)) return;
        std::lock_guard lock(mutex_);
        std::string id = req.matches[1];
        if (foreign_.count(id)) return json_answer(res, 403, R"({"detail":"Forbidden"})");
        for (const auto& s : streams_)
            if (s["id"] == id) return json_answer(res, 200, s.dump());
        json_answer(res, 404, R"({"detail":"Not found."})");
    });
    // Only stream_status, access_status and description are copied from the body, other keys are
    // ignored, and the updated record is returned; a foreign id falls through to 404.
    on("POST", R"(/api/v2/video/stream/([^/]+)/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, true)) return;
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return json_answer(res, 400, R"({"detail":"bad body"})");
        std::lock_guard lock(mutex_);
        std::string id = req.matches[1];
        for (auto& s : streams_) {
            if (s["id"] != id || foreign_.count(id)) continue;
            for (const auto& [key, value] : body.items()) {
                if (key == "access_status" && s["access_status"] == "public") continue;  // publishing is one-way
                if (key == "stream_status" || key == "access_status" || key == "description") s[key] = value;
            }
            return json_answer(res, 200, s.dump());
        }
        json_answer(res, 404, R"({"detail":"Not found."})");
    });
    on("DELETE", R"(/api/video/stream/([^/]+)/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, true)) return;
        std::lock_guard lock(mutex_);
        std::string id = req.matches[1];
        auto it = std::find_if(streams_.begin(), streams_.end(), [&](const json& s) { return s["id"] == id; });
        if (it == streams_.end()) return json_answer(res, 404, R"({"detail":"Not found."})");
        streams_.erase(it);
        res.status = 204;
    });
    // The cover must come as the multipart field "file" with client=vulp in the query, type
    // image/jpeg and a non-empty name and content; the path id is not looked up, only echoed into
    // thumbnail_url.
    on("POST", R"(/api/video/([^/]+)/thumbnail/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, true)) return;
        if (req.get_param_value("client") != "vulp" || !req.has_file("file"))
            return json_answer(res, 400, R"({"file":["No file was submitted."]})");
        auto file = req.get_file_value("file");
        if (file.content_type != "image/jpeg" || file.content.empty() || file.filename.empty())
            return json_answer(res, 400, R"({"file":["Upload a valid image."]})");
        json_answer(res, 201, json{{"thumbnail_url", "https://pic.rutube.test/" + std::string(req.matches[1])}}.dump());
    });
    on("GET", R"(/api/video/([^/]+)/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, false)) return;
        std::lock_guard lock(mutex_);
        for (const auto& s : streams_)
            if (s["id"] == req.matches[1])
                return json_answer(res, 200,
                                   json{{"id", s["id"]}, {"title", s["title"]}, {"author", {{"id", 777}, {"name", channel_name_}}}}
                                       .dump());
        json_answer(res, 404, R"({"detail":"Not found."})");
    });
    on("GET", R"(/api/profile/user/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res, false)) return;
        std::lock_guard lock(mutex_);
        json_answer(res, 200, json{{"id", std::stoll(req.matches[1])}, {"name", "  " + channel_name_ + " "}}.dump());
    });
    on("POST", "/multipass/api/v3/accounts/token/", [this](const httplib::Request& req, httplib::Response& res) {
        auto cookies = cookies_of(req);
        if (req.get_header_value("X-CSRFToken") != cookies["csrftoken"] ||
            req.get_header_value("Origin") != STUDIO)
            return json_answer(res, 403, R"({"detail":"CSRF Failed"})");
        std::lock_guard lock(mutex_);
        // Only the current refresh_ works and a renewal replaces it, so a second renewal with the
        // same cookie gets 401.
        if (cookies["refreshToken"].empty() || cookies["refreshToken"] != refresh_)
            return json_answer(res, 401, R"({"detail":"Token is invalid or expired"})");
        // The new jwt lives 14 days (1,209,600 seconds); older entries stay in issued_, so earlier
        // tokens remain valid until their own exp.
        jwt_exp_ = now() + 14 * 86400;
        jwt_ = make_jwt(jwt_exp_);
        issued_[jwt_] = jwt_exp_;
        refresh_ = random_hex(40);
        res.set_header("Set-Cookie", "jwt=" + jwt_ + "; Domain=.rutube.ru; Path=/; Secure; HttpOnly");
        res.headers.emplace("Set-Cookie", "refreshToken=" + refresh_ + "; Domain=.rutube.ru; Path=/; Secure; HttpOnly");
        json_answer(res, 200, R"({"ok":true})");
    });
}

// Seeds a signed-in session: a jwt good for `left` seconds and a new refresh token that spends any
// earlier one. The csrftoken is not stored, as the checks only compare header with cookie. With
// left 0 or less the jwt is refused at once, since authorised rejects exp <= now.
json FakeRutube::login(long long left) {
    std::lock_guard lock(mutex_);
    jwt_exp_ = now() + left;
    jwt_ = make_jwt(jwt_exp_);
    issued_[jwt_] = jwt_exp_;
    refresh_ = random_hex(40);
    return {{"jwt", jwt_}, {"refreshToken", refresh_}, {"csrftoken", random_hex(32)}, {"sessionid", "s1"}};
}

std::string FakeRutube::refresh_token() const {
    std::lock_guard lock(mutex_);
    return refresh_;
}

int FakeRutube::generate_count() const {
    std::lock_guard lock(mutex_);
    return generate_count_;
}

// Starts from a waiting private record with a one-off key and lets fields override or add
// top-level keys; a non-object argument keeps the defaults. Foreign ids are skipped by listings
// and refused by the reads.
std::string FakeRutube::add_stream(const json& fields, bool foreign) {
    std::lock_guard lock(mutex_);
    std::string id = new_id();
    json record = {{"id", id},         {"title", "Эфир"},         {"description", ""},
                   {"stream_status", "wait"}, {"access_status", "private"}, {"key_type", "one_off"},
                   {"input_key_gen", id + "?sinfo=onetime"}, {"input_servers", {{"primary", INGEST}}}};
    if (fields.is_object()) record.update(fields);
    streams_.push_back(record);
    if (foreign) foreign_.insert(id);
    return id;
}

json FakeRutube::stream(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_)
        if (s["id"] == id) return s;
    return nullptr;
}

std::string FakeRutube::perm_key() const {
    std::lock_guard lock(mutex_);
    return perm_key_;
}

void FakeRutube::set_channel_name(const std::string& name) {
    std::lock_guard lock(mutex_);
    channel_name_ = name;
}

void FakeRutube::set_rows_have_author(bool on) {
    std::lock_guard lock(mutex_);
    rows_have_author_ = on;
}

void FakeRutube::set_create_id_key(const std::string& key) {
    std::lock_guard lock(mutex_);
    create_id_key_ = key;
}

// Reads rows_have_author_ and channel_name_ without locking, so callers must already hold mutex_,
// as the listing handlers do.
json FakeRutube::row(const json& record) const {
    json r = {{"id", record["id"]}, {"title", record["title"]}, {"stream_status", record["stream_status"]}};
    if (rows_have_author_) r["author"] = {{"id", 777}, {"name", channel_name_}};
    return r;
}

// Locks mutex_ itself, so handlers call it before taking their own lock; a jwt not in issued_, or
// with exp at or before now, gets 401.
bool FakeRutube::authorised(const httplib::Request& req, httplib::Response& res, bool unsafe) const {
    auto cookies = cookies_of(req);
    {
        std::lock_guard lock(mutex_);
        auto issued = issued_.find(cookies["jwt"]);
        if (issued == issued_.end() || issued->second <= now()) {
            json_answer(res, 401, R"({"detail":"Authentication credentials were not provided."})");
            return false;
        }
    }
    // Only unsafe calls need the CSRF pair, non-empty and matching, plus a Referer starting with
    // the Studio origin and an Origin equal to it; reads pass on the jwt alone.
    bool csrf_ok = !cookies["csrftoken"].empty() && req.get_header_value("X-CSRFToken") == cookies["csrftoken"];
    bool from_studio = req.get_header_value("Referer").rfind(STUDIO, 0) == 0 && req.get_header_value("Origin") == STUDIO;
    if (unsafe && (!csrf_ok || !from_studio)) {
        json_answer(res, 403, R"({"detail":"CSRF Failed: CSRF token missing or incorrect."})");
        return false;
    }
    return true;
}

}  // namespace lumar::testing
