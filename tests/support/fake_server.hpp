// A stand-in for the service's server on loopback HTTPS (test authority): every
// endpoint the agent calls, answered by script (status, headers, body, delay) or by a
// plausible default, checking the agent key and body format the way the real server
// would, and recording every request. A second listener records whatever reaches it.
// Handlers run on server threads; every method here may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/net/http.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/seal_desk.hpp"

namespace lumar::testing {

// One scripted answer.
struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};

    static Answer json(int status, const nlohmann::json& body) { return Answer{.status = status, .body = body.dump()}; }
};

// One request as the server saw it.
struct Recorded {
    struct Part {
        std::string name;
        std::string filename;
        std::string content_type;
        std::string content;
    };
    std::string endpoint;  // "POST /api/agent/checkin", or "" when no endpoint matched
    std::string method;
    std::string target;    // path and query exactly as sent
    std::string path;      // decoded path
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::map<std::string, std::string> query;
    std::string body;
    nlohmann::json json;   // the parsed body; null when it is not JSON
    std::vector<Part> parts;

    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    const Part* part(const std::string& name) const;
};

class FakeServer {
public:
    // The host name the fake answers as; the client maps it to loopback.
    static constexpr const char* HOST = "lumar.test";
    static constexpr const char* ELSEWHERE = "elsewhere.test";
    // Endpoint names, as "METHOD /path" with "{x}" for a path parameter.
    static const std::vector<std::string>& endpoints();

    explicit FakeServer(std::string agent_key = "ak-test-key");
    ~FakeServer();

    std::string agent_key() const;
    // The service forgets its agent key (every keyed call answers 401) or learns one.
    void forget_key() { set_agent_key(""); }
    void set_agent_key(std::string key);
    bool knows(const std::string& key) const;
    // "https://lumar.test:{port}" and the second listener's "https://elsewhere.test:{port}".
    std::string base() const;
    std::string elsewhere() const;
    // A client that trusts the test authority and reaches both names on loopback.
    net::Client client() const;

    // Queues answers given once each, in order, before the endpoint's usual answer.
    void answer(const std::string& endpoint, Answer a);
    // Replaces the endpoint's usual answer.
    void always(const std::string& endpoint, std::function<Answer(const Recorded&)> make);

    // Requests that `serve` takes (it returns true) are answered by it instead of by the
    // endpoints, and are not recorded: the service's bot relay and gateway ride along.
    void pass(std::function<bool(const httplib::Request&, httplib::Response&)> serve);

    std::vector<Recorded> requests() const;
    std::vector<Recorded> requests(const std::string& endpoint) const;
    // The last request to that endpoint; fails the test when there was none.
    Recorded last(const std::string& endpoint) const;
    std::vector<Recorded> elsewhere_requests() const;

    // Sealed input: the usual answers of seal/open, take and done, and the pages.
    SealDesk& seal() { return *desk_; }

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    Answer respond(const Recorded& seen);
    void delay(std::chrono::milliseconds d);

    std::string agent_key_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, std::deque<Answer>> queued_;
    std::map<std::string, std::function<Answer(const Recorded&)>> usual_;
    std::function<bool(const httplib::Request&, httplib::Response&)> pass_;
    std::vector<Recorded> seen_;
    std::vector<Recorded> seen_elsewhere_;
    std::unique_ptr<SealDesk> desk_;
    LoopbackServer main_;
    LoopbackServer other_;
};

}  // namespace lumar::testing
