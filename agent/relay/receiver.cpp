#include "agent/relay/receiver.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "agent/base/json.hpp"

namespace lumar::relay {

std::string Ingest::publish_streamid() const { return "publish:live:" + pub_user + ":" + pub_pass; }

std::string yaml_quote(const std::string& value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string computer_config(int rtmp_port, int api_port) {
    return fmt::format(
        "api: yes\n"
        "apiAddress: 127.0.0.1:{}\n"
        "rtmp: yes\n"
        "rtmpAddress: 127.0.0.1:{}\n"
        "rtsp: no\n"
        "hls: no\n"
        "webrtc: no\n"
        "moq: no\n"
        "srt: no\n"
        "paths:\n"
        "  live:\n",
        api_port, rtmp_port);
}

namespace {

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

}  // namespace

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
    out += user_block(in.pub_user, in.pub_pass, "[]", "publish", true);
    out += user_block(in.read_user, in.read_pass, "['127.0.0.1/32']", "read", true);
    out += user_block(in.api_user, in.api_pass, "['127.0.0.1/32']", "api", false);
    out += "paths:\n";
    out += "  live:\n";
    out += "    srtPublishPassphrase: " + yaml_quote(in.srt_pass) + "\n";
    out += std::string("    record: ") + (record ? "yes" : "no") + "\n";
    out += "    recordPath: " + yaml_quote(in.rec_dir + "/%path/%Y-%m-%d_%H-%M-%S-%f") + "\n";
    out += "    recordFormat: fmp4\n";
    out += "    recordSegmentDuration: 1h\n";
    out += "    recordDeleteAfter: 168h\n";
    return out;
}

namespace {

constexpr long API_TIMEOUT_MS = 3000;

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

class HttpReceiverApi final : public ReceiverApi {
public:
    HttpReceiverApi(int port, std::optional<ApiLogin> login) : port_(port), login_(std::move(login)) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    std::optional<nlohmann::json> get(const std::string& path) override {
        std::string body;
        long status = 0;
        if (request("GET", path, nullptr, body, status) != CURLE_OK || status < 200 || status >= 300) return std::nullopt;
        return lumar::json::try_parse(body);
    }

    void patch(const std::string& path, const nlohmann::json& payload) override {
        std::string sent = payload.dump();
        std::string body;
        long status = 0;
        CURLcode rc = request("PATCH", path, &sent, body, status);
        if (rc != CURLE_OK) throw ReceiverApiError(std::string("приёмник не ответил: ") + curl_easy_strerror(rc));
        if (status < 200 || status >= 300) throw ReceiverApiError(fmt::format("приёмник ответил {}", status));
    }

private:
    CURLcode request(const char* method, const std::string& path, const std::string* payload, std::string& body,
                     long& status) {
        CURL* curl = curl_easy_init();
        if (!curl) return CURLE_FAILED_INIT;
        std::string url = fmt::format("http://127.0.0.1:{}{}", port_, path);
        curl_slist* headers = nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, API_TIMEOUT_MS);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
        if (login_) {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(curl, CURLOPT_USERNAME, login_->user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, login_->pass.c_str());
        }
        if (payload) {
            headers = curl_slist_append(headers, "Content-Type: application/json");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload->c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload->size()));
        }
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return rc;
    }

    int port_;
    std::optional<ApiLogin> login_;
};

}  // namespace

std::shared_ptr<ReceiverApi> make_http_api(int port, std::optional<ApiLogin> login) {
    return std::make_shared<HttpReceiverApi>(port, std::move(login));
}

}  // namespace lumar::relay
