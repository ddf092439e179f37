/*
 * Serves Google's authorization and token endpoints for tests, under Google's host names. The
 * authorization GET checks a PKCE sign-in request. It then redirects to the localhost address with
 * the request's state and either a fresh code or access_denied. Each code is stored in codes_ with
 * its challenge and redirect, and the token POST checks a pasted code against that entry, so an
 * exchange can only succeed after an authorization. The code map, the refuse flag and both
 * counters are touched only under mutex_, so tests may read or set them while handlers run.
 */
#include "tests/bot/connect/fake_google.hpp"

#include <boost/url/url.hpp>

#include "agent/secrets/crypto.hpp"
#include "agent/secrets/encoding.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace lumar::testing {

namespace {

// Computes the S256 challenge as base64url of the verifier's SHA-256 with the '=' padding
// stripped. The 32-byte digest encodes to 44 characters with one '=', leaving 43, which is the
// length the authorization handler demands.
std::string s256(const std::string& verifier) {
    std::string out = secrets::b64url_encode(secrets::sha256(verifier));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

const char* const INVALID_GRANT = R"({"error":"invalid_grant","error_description":"Bad Request"})";

}  // namespace

FakeGoogle::FakeGoogle(std::function<std::string()> access_token)
    : FakeHost({"accounts.google.com", "oauth2.googleapis.com"}), access_token_(std::move(access_token)) {
    on("GET", "/o/oauth2/auth", [this](const httplib::Request& req, httplib::Response& res) {
        std::string redirect = req.get_param_value("redirect_uri");
        // Any missing or wrong parameter answers 400 with no redirect.
        bool ok = req.get_param_value("client_id") == FakeYouTube::CLIENT_ID &&
                  req.get_param_value("response_type") == "code" &&
                  req.get_param_value("code_challenge_method") == "S256" && !req.get_param_value("state").empty() &&
                  req.get_param_value("code_challenge").size() == 43 && redirect.rfind("http://localhost:", 0) == 0 &&
                  req.get_param_value("scope").find("youtube.force-ssl") != std::string::npos &&
                  req.get_param_value("access_type") == "offline";
        if (!ok) return json_answer(res, 400, R"({"error":"invalid_request"})");
        boost::urls::url back(redirect);
        back.params().append({"state", req.get_param_value("state")});
        std::lock_guard lock(mutex_);
        if (refuse_) {
            back.params().append({"error", "access_denied"});
        } else {
            // next_ advances only when a code is issued, so the first code is "4/code-1" even
            // after refusals.
            std::string code = "4/code-" + std::to_string(next_++);
            codes_[code] = {req.get_param_value("code_challenge"), redirect};
            back.params().append({"code", code});
            back.params().append({"scope", "https://www.googleapis.com/auth/youtube"});
        }
        res.status = 302;
        res.set_header("Location", std::string(back.buffer()));
    });
    on("POST", "/token", [this](const httplib::Request& req, httplib::Response& res) {
        // The client is checked before the grant type, so a wrong client gets 401 whatever else it
        // sends.
        if (req.get_param_value("client_id") != FakeYouTube::CLIENT_ID ||
            req.get_param_value("client_secret") != FakeYouTube::CLIENT_SECRET)
            return json_answer(res, 401, R"({"error":"invalid_client","error_description":"Unauthorized"})");
        if (req.get_param_value("grant_type") != "authorization_code")
            return json_answer(res, 400, R"({"error":"unsupported_grant_type"})");
        std::lock_guard lock(mutex_);
        auto it = codes_.find(req.get_param_value("code"));
        // An unknown code, a spent code and a different redirect all get the same answer, and none
        // of them is counted as a PKCE refusal.
        if (it == codes_.end() || it->second.used || it->second.redirect_uri != req.get_param_value("redirect_uri"))
            return json_answer(res, 400, INVALID_GRANT);
        // A wrong verifier leaves the code unused, so a later exchange with the right verifier can
        // still succeed.
        if (s256(req.get_param_value("code_verifier")) != it->second.challenge) {
            ++pkce_refusals_;
            return json_answer(res, 400, INVALID_GRANT);
        }
        // The code is marked spent only after every check has passed, so exchanging it a second
        // time hits the used test above.
        it->second.used = true;
        ++exchanged_;
        nlohmann::json answer = {{"access_token", access_token_()},
                                 {"refresh_token", FakeYouTube::REFRESH},
                                 {"expires_in", 3599},
                                 {"token_type", "Bearer"}};
        json_answer(res, 200, answer.dump());
    });
}

void FakeGoogle::set_refuse(bool on) {
    std::lock_guard lock(mutex_);
    refuse_ = on;
}

int FakeGoogle::pkce_refusals() const {
    std::lock_guard lock(mutex_);
    return pkce_refusals_;
}

int FakeGoogle::exchanged() const {
    std::lock_guard lock(mutex_);
    return exchanged_;
}

}  // namespace lumar::testing
