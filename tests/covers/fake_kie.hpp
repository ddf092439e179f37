// A stand-in for the image-generation service on loopback HTTPS: the job API (create a
// task, read its record), the file upload, and result pictures on a third host. It
// checks requests as the real service would and records them. Handlers run on server threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.hpp"

namespace lumar::testing {

class FakeKie {
public:
    static constexpr const char* KEY = "kie-test-key-5f0c2a9b7d1e4c38a6b2";
    // Hosts the client is pointed at; all of them lead to this server.
    static constexpr const char* API_HOST = "api.lumar.test";
    static constexpr const char* UPLOAD_HOST = "files.lumar.test";
    static constexpr const char* RESULT_HOST = "elsewhere.test";

    struct Seen {
        std::string method;
        std::string host;
        std::string path;
        std::string authorization;
        std::string body;
    };

    // What the next task does; change before the run.
    struct Script {
        int create_code = 200;
        int status_code = 200;
        // States returned by successive readings; the last one repeats.
        std::vector<std::string> states = {"waiting", "generating", "success"};
        std::string fail_msg;
        std::string fail_code;
        // Empty: {"resultUrls": [this server's picture]}.
        std::string result_json;
        // Replaces the picture's bytes (a PDF, say).
        std::string picture;
        int picture_status = 200;
    };

    FakeKie();
    ~FakeKie();

    std::string api_origin() const;
    std::string upload_origin() const;
    std::string result_url(const std::string& name = "result.png") const;
    int port() const { return server_.port(); }

    void set_script(Script script);
    std::vector<Seen> seen() const;
    std::vector<Seen> seen_at(const std::string& path) const;
    // The picture a success returns: a soft backdrop with a sharp figure on the right.
    const std::string& picture_png() const { return png_; }

private:
    void record(const httplib::Request& r);
    bool authorised(const httplib::Request& r, httplib::Response& res);

    LoopbackServer server_;
    mutable std::mutex mutex_;
    Script script_;
    std::vector<Seen> seen_;
    std::size_t readings_ = 0;
    std::string png_;
};

}  // namespace lumar::testing
