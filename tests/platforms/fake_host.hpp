// A loopback HTTPS stand-in for one outside service: it listens on 127.a.b.c:443 with a
// certificate for the service's real host names, so a client pointed there through its
// host map runs its production addresses. Handlers run on server threads; the request
// log and the scripted answers are guarded and may be read from the test thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/net/http.hpp"
#include "tests/support/test_ca.hpp"

namespace lumar::testing {

// One authority whose server certificate names every platform host the fakes play.
const TestCa& platform_ca();

// One request the host received, as a test reads it back.
struct HostRequest {
    std::string method{};
    std::string path{};
    std::string body{};
    httplib::Headers headers{};
    httplib::Params params{};
    // Multipart fields: name -> (file name, content).
    std::map<std::string, std::pair<std::string, std::string>> files{};

    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

// A canned answer for the next `times` requests of that method whose path starts with
// the prefix. Status 0 only waits `delay`, then the fake answers as usual.
struct Scripted {
    std::string method{};
    std::string path_prefix{};
    int status = 0;
    std::string body{};
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    int times = 1;
};

class FakeHost {
public:
    explicit FakeHost(std::vector<std::string> hosts);
    virtual ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Binds port 443 of a random 127.x.y.z address and serves until destroyed.
    void start();
    void stop();
    const std::string& address() const { return address_; }

    // Client options that trust the test authority and send every host of this fake here.
    net::ClientOptions client_options() const;
    // Adds this fake's hosts to options made for another fake.
    void map_into(net::ClientOptions& options) const;

    void script(Scripted answer);
    std::vector<HostRequest> requests() const;
    // Requests of that method whose path starts with the prefix.
    int count(const std::string& method, const std::string& path_prefix) const;
    void clear_requests();

protected:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Registers a route whose requests are recorded and may be answered by a script first.
    void on(const std::string& method, const std::string& pattern, Handler handler);
    static void json_answer(httplib::Response& res, int status, const std::string& body);
    mutable std::mutex mutex_;

private:
    void record(const httplib::Request& req);
    bool apply_script(const httplib::Request& req, httplib::Response& res);

    std::vector<std::string> hosts_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::string address_;
    std::thread thread_;
    std::vector<HostRequest> requests_;
    std::deque<Scripted> scripts_;
};

}  // namespace lumar::testing
