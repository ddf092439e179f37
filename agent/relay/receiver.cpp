/*
 * Builds the media server's YAML configuration for the computer and the cloud, and wraps its
 * loopback HTTP API. Both builders write a fixed block of listener switches, then three users
 * through user_block (publisher, reader, API), then a single path named live. Every value that
 * comes from a caller passes through yaml_quote. random_logins makes the fresh passwords that
 * computer_config writes and that the relay's API client then uses. HttpReceiverApi builds one
 * Basic header at construction; get turns every failure into nullopt, while patch turns every
 * failure into ReceiverApiError.
 */
#include "agent/relay/receiver.hpp"

#include <fmt/format.h>

#include "agent/base/json.hpp"
#include "agent/net/http.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/encoding.hpp"

namespace lumar::relay {

// Carries the same pub_user and pub_pass that cloud_config grants publish rights to, so both must
// come from the same Ingest slot.
std::string Ingest::publish_streamid() const { return "publish:live:" + pub_user + ":" + pub_pass; }

std::string yaml_quote(const std::string& value) {
    // A JSON string literal is also a valid YAML double-quoted scalar, so quotes, backslashes and
    // control characters come out escaped. With ensure_ascii off, other UTF-8 passes through
    // unchanged, and invalid bytes are replaced instead of throwing. For example, a"b becomes
    // "a\"b".
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The receiver's name for a user that stands for everyone, whatever they send.
constexpr const char* ANYONE = "any";
// A one-element YAML flow list; it is written verbatim as a user's ips value.
constexpr const char* LOOPBACK_ONLY = "['127.0.0.1/32']";

// Writes one entry of the authInternalUsers list. The name and password are quoted, while ips and
// action are inserted exactly as given. When with_path is set, the permission is limited to the
// live path; the API users are written without a path.
std::string user_block(const std::string& user, const std::string& pass, const char* ips, const char* action,
                       bool with_path) {
    std::string out = "  - user: " + yaml_quote(user) + "\n";
    out += "    pass: " + yaml_quote(pass) + "\n";
    out += std::string("    ips: ") + ips + "\n";
    out += "    permissions:\n";
    out += std::string("      - action: ") + action + "\n";
    if (with_path) out += "        path: live\n";
    return out;
}

// Sixteen random bytes in hex give a 32-character password, made anew on every call.
std::string random_password() { return secrets::hex(secrets::random_bytes(16)); }

}  // namespace

// The user names are fixed and only the passwords are fresh, so each call gives logins that differ
// from any earlier ones.
LocalLogins random_logins() {
    return {.read_user = "relay", .read_pass = random_password(), .api_user = "agent", .api_pass = random_password()};
}

// Listeners bind only to loopback and every other protocol is off. The format arguments are API
// first, then RTMP, because apiAddress comes first in the text.
std::string computer_config(int rtmp_port, int api_port, const LocalLogins& logins) {
    std::string out = fmt::format(
        "api: yes\n"
        "apiAddress: 127.0.0.1:{}\n"
        "rtmp: yes\n"
        "rtmpAddress: 127.0.0.1:{}\n"
        "rtsp: no\n"
        "hls: no\n"
        "webrtc: no\n"
        "moq: no\n"
        "srt: no\n"
        "authMethod: internal\n"
        "authInternalUsers:\n",
        api_port, rtmp_port);
    // Publishing uses the catch-all user with an empty password, limited to loopback, so a local
    // encoder can push to live with no login.
    out += user_block(ANYONE, "", LOOPBACK_ONLY, "publish", true);
    out += user_block(logins.read_user, logins.read_pass, LOOPBACK_ONLY, "read", true);
    out += user_block(logins.api_user, logins.api_pass, LOOPBACK_ONLY, "api", false);
    out += "paths:\n";
    out += "  live:\n";
    return out;
}

// RTMP and SRT listen on all interfaces, and every login comes from the Ingest slot; the other
// protocols and services are switched off in one loop.
std::string cloud_config(const Ingest& in, bool record) {
    std::string out;
    out += "logLevel: warn\n";
    out += "api: yes\n";
    out += fmt::format("apiAddress: 127.0.0.1:{}\n", in.api_port);
    for (const char* off : {"rtsp", "hls", "webrtc", "moq", "playback", "metrics", "pprof"}) {
        out += std::string(off) + ": no\n";
    }
    out += "rtmp: yes\n";
    out += fmt::format("rtmpAddress: 0.0.0.0:{}\n", in.rtmp_port);
    out += "srt: yes\n";
    out += fmt::format("srtAddress: 0.0.0.0:{}\n", in.srt_port);
    out += "authMethod: internal\n";
    out += "authInternalUsers:\n";
    // The publisher's ips list is empty rather than loopback, unlike the reader and API users
    // below it.
    out += user_block(in.pub_user, in.pub_pass, "[]", "publish", true);
    out += user_block(in.read_user, in.read_pass, LOOPBACK_ONLY, "read", true);
    out += user_block(in.api_user, in.api_pass, LOOPBACK_ONLY, "api", false);
    out += "paths:\n";
    out += "  live:\n";
    // The slot's SRT passphrase is set on the live path itself and quoted like the other
    // credentials.
    out += "    srtPublishPassphrase: " + yaml_quote(in.srt_pass) + "\n";
    // Only this line depends on record; the path, format, segment length and retention are written
    // either way.
    out += std::string("    record: ") + (record ? "yes" : "no") + "\n";
    // The %path and date placeholders are left for the receiver to expand; only rec_dir comes from
    // the slot, and the whole pattern is quoted.
    out += "    recordPath: " + yaml_quote(in.rec_dir + "/%path/%Y-%m-%d_%H-%M-%S-%f") + "\n";
    out += "    recordFormat: fmp4\n";
    out += "    recordSegmentDuration: 1h\n";
    out += "    recordDeleteAfter: 168h\n";
    return out;
}

namespace {

// Both get and patch wait at most three seconds for an answer.
constexpr std::chrono::milliseconds API_TIMEOUT{3000};

class HttpReceiverApi final : public ReceiverApi {
public:
    // The header is user:pass in base64, built once and sent with every request; without a login,
    // no header is sent.
    HttpReceiverApi(int port, std::optional<ApiLogin> login) : base_(fmt::format("http://127.0.0.1:{}", port)) {
        if (login) headers_.push_back({"Authorization", "Basic " + secrets::b64encode(login->user + ":" + login->pass)});
    }

    // A non-success status, a transport error and a body that fails to parse all give nullopt, so
    // callers cannot tell them apart.
    std::optional<nlohmann::json> get(const std::string& path) override {
        try {
            net::Response answer = client_.send({.url = base_ + path, .headers = headers_, .timeout = API_TIMEOUT});
            if (!answer.ok()) return std::nullopt;
            return lumar::json::try_parse(answer.body);
        } catch (const net::Error&) {
            return std::nullopt;
        }
    }

    // Unlike get, failures throw: a transport error puts its kind in the message, and an error
    // status puts its number. The body of a successful answer is ignored.
    void patch(const std::string& path, const nlohmann::json& payload) override {
        net::Response answer;
        try {
            answer = client_.send({.method = "PATCH",
                                   .url = base_ + path,
                                   .headers = headers_,
                                   .body = net::json_body(payload),
                                   .timeout = API_TIMEOUT});
        } catch (const net::Error& e) {
            throw ReceiverApiError("приёмник не ответил: " + e.kind());
        }
        if (!answer.ok()) throw ReceiverApiError(fmt::format("приёмник ответил {}", answer.status));
    }

private:
    std::string base_;
    net::Headers headers_;
    net::Client client_;
};

}  // namespace

std::shared_ptr<ReceiverApi> make_http_api(int port, std::optional<ApiLogin> login) {
    return std::make_shared<HttpReceiverApi>(port, std::move(login));
}

}  // namespace lumar::relay
