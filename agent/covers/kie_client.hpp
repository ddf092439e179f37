// Client of the image-generation service: creating a task, reading its state, fetching
// the result and uploading a reference photo, with the service's failures turned into
// ToolError texts for people. Blocking calls, any worker thread; holds the key and options.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/net/http.hpp"

namespace lumar::covers {

struct KieOptions {
    // The only hosts that ever see the key.
    std::string api_origin = "https://api.kie.ai";
    std::string upload_origin = "https://kieai.redpandaai.co";
    net::ClientOptions net;
    std::chrono::milliseconds poll{5'000};
    std::chrono::milliseconds task_limit{300'000};
    std::uintmax_t max_download = 40u << 20;
};

// One reading of a task: its state and, for a finished one, what the service said.
struct TaskState {
    std::string state;  // "waiting", "queuing", "generating", "success", "fail"
    std::string result_json;
    std::string fail_msg;
    std::string fail_code;
};

class KieClient {
public:
    KieClient(KieOptions options, std::string key);

    const KieOptions& options() const { return options_; }

    // The new task's id.
    std::string create_task(std::string_view model, const nlohmann::json& input) const;
    TaskState task_state(const std::string& task_id) const;
    // Fetches a result address into `dest`: https only, never a loopback, private or
    // link-local address, no credentials, at most options().max_download bytes.
    void download(const std::string& url, const std::filesystem::path& dest) const;
    // A public address of the uploaded file.
    std::string upload_file(const std::filesystem::path& path, std::string_view upload_path = "lumar-refs") const;

private:
    nlohmann::json job_call(const net::Request& request, std::string_view what) const;

    KieOptions options_;
    std::string key_;
    net::Client client_;
};

// The hint that goes into API_FAILED for an envelope code.
std::string api_hint(long long code);

// The address a result host may be reached at, or nullopt when it must not be fetched:
// only https without user info, and only public addresses (checked after resolving, and
// pinned, so the name cannot move to another address between check and fetch). Hosts in
// the client's own resolve map stand for names resolved by that map.
std::optional<std::string> result_address(std::string_view url, const net::ClientOptions& options);

}  // namespace lumar::covers
