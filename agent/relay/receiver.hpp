// The local media server as the relay drives it: its configuration text (computer and
// cloud), and its HTTP API behind a small port that tests replace. Functions are pure;
// an HttpReceiverApi may be used from any thread and owns no connection between calls.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "agent/base/errors.hpp"

namespace lumar::relay {

// The cloud receiver's ports and credentials, one set per church slot.
struct Ingest {
    int srt_port = 0;
    int rtmp_port = 0;
    int api_port = 0;
    std::string srt_pass;
    std::string pub_user, pub_pass;
    std::string read_user, read_pass;
    std::string api_user, api_pass;
    std::string rec_dir;
    std::string guard_file;

    // The SRT stream id the church's encoder sends.
    std::string publish_streamid() const;
};

// Logins of the receiver on the computer, new at every start of the agent. The loopback
// address is open to every program on the machine and, through DNS rebinding, to any web
// page the person opens: reading the stream and the API (which can reconfigure the
// receiver) need these; OBS still publishes to the local address without a password.
struct LocalLogins {
    std::string read_user, read_pass;
    std::string api_user, api_pass;
};
LocalLogins random_logins();

// Configuration on the computer: loopback listeners, anonymous publishing only.
std::string computer_config(int rtmp_port, int api_port, const LocalLogins& logins);
// Configuration in the cloud: open listeners, internal users, optional recording.
std::string cloud_config(const Ingest& ingest, bool record);
// A value written as a JSON string, which YAML reads back unchanged.
std::string yaml_quote(const std::string& value);

class ReceiverApiError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "ReceiverApiError"; }
};

// The receiver's HTTP API on the loopback address.
class ReceiverApi {
public:
    virtual ~ReceiverApi() = default;
    // The answer's JSON; nullopt on any failure (no answer, error status, bad JSON).
    virtual std::optional<nlohmann::json> get(const std::string& path) = 0;
    // Throws ReceiverApiError on any failure.
    virtual void patch(const std::string& path, const nlohmann::json& body) = 0;
};

struct ApiLogin {
    std::string user;
    std::string pass;
};

// Requests to http://127.0.0.1:{port}{path}, 3 s each, with Basic auth when given.
std::shared_ptr<ReceiverApi> make_http_api(int port, std::optional<ApiLogin> login = std::nullopt);

}  // namespace lumar::relay
