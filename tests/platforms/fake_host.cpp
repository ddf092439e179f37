/*
 * Runs each fake platform as an HTTPS server on its own random loopback address, port 443, with a
 * certificate from one shared test authority, so clients reach it under real host names through
 * their resolve table. Every route registered with on records the request and lets a queued
 * scripted answer, matched by method and path prefix, win over the normal handler; start adds a
 * catch-all 404 and binds. Tests read recorded requests back under the same mutex that guards the
 * scripts.
 */
#include "tests/platforms/fake_host.hpp"

#include <random>
#include <stdexcept>

#include "tests/support/fixtures.hpp"

namespace lumar::testing {

const TestCa& platform_ca() {
    // Built once on first use, so every fake and every client share one authority whose
    // certificate names all the platform hosts plus elsewhere.test.
    static const TestCa ca({"studio.rutube.ru", "rutube.ru", "www.googleapis.com", "oauth2.googleapis.com",
                            "youtube.googleapis.com", "api.vk.com", "pu.vk.com", "elsewhere.test"});
    return ca;
}

std::string HostRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    // A missing name returns an empty string, the same as an empty value.
    return it == headers.end() ? std::string() : it->second;
}

std::string HostRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

FakeHost::FakeHost(std::vector<std::string> hosts)
    : hosts_(std::move(hosts)),
      server_(std::make_unique<httplib::SSLServer>(platform_ca().cert_file().c_str(),
                                                   platform_ca().key_file().c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("fake platform could not load its certificate");
    // No SO_REUSEPORT: a second listener on the same address must fail to bind rather
    // than silently share the port with another test's fake.
    server_->set_socket_options([](int) {});
}

FakeHost::~FakeHost() { stop(); }

void FakeHost::on(const std::string& method, const std::string& pattern, Handler handler) {
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // Every request is recorded first, including ones a script answers, so counts include
        // scripted answers.
        if (!apply_script(req, res)) handler(req, res);
    };
    if (method == "GET") server_->Get(pattern, wrapped);
    else if (method == "POST") server_->Post(pattern, wrapped);
    else if (method == "PUT") server_->Put(pattern, wrapped);
    else if (method == "DELETE") server_->Delete(pattern, wrapped);
    else throw std::invalid_argument("fake route method");
}

void FakeHost::record(const httplib::Request& req) {
    HostRequest rec{.method = req.method, .path = req.path, .body = req.body, .headers = req.headers,
                 .params = req.params, .files = {}};
    for (const auto& [name, file] : req.files) rec.files[name] = {file.filename, file.content};
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(rec));
}

void FakeHost::start() {
    // Anything no route knows is recorded and refused, as the real service would.
    for (const char* method : {"GET", "POST", "PUT", "DELETE"})
        on(method, ".*", [](const httplib::Request&, httplib::Response& res) {
            json_answer(res, 404, R"({"detail":"Not found."})");
        });
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> octet(2, 250);
    // Up to 50 random addresses with each of the last three octets in 2..250 are tried, so several
    // fakes can each hold port 443 at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string address = "127." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
                              std::to_string(octet(random));
        if (server_->bind_to_port(address, 443)) {
            address_ = address;
            thread_ = std::thread([this] { server_->listen_after_bind(); });
            // listen_after_bind runs on its own thread, so start waits up to 5 s for the server to
            // report running before tests send requests.
            if (!wait_for([this] { return server_->is_running(); }, std::chrono::seconds(5)))
                throw std::runtime_error("fake platform did not start");
            return;
        }
    }
    throw std::runtime_error("fake platform could not bind port 443 on loopback");
}

void FakeHost::stop() {
    // With no thread to join, stop returns at once, so an explicit stop and the destructor may
    // both run.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

net::ClientOptions FakeHost::client_options() const {
    net::ClientOptions options;
    options.ca_file = platform_ca().ca_file();
    map_into(options);
    return options;
}

void FakeHost::map_into(net::ClientOptions& options) const {
    for (const auto& host : hosts_) options.resolve[host] = address_;
}

void FakeHost::script(Scripted answer) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(answer));
}

std::vector<HostRequest> FakeHost::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeHost::count(const std::string& method, const std::string& path_prefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& rec : requests_)
        if (rec.method == method && rec.path.rfind(path_prefix, 0) == 0) ++n;
    return n;
}

void FakeHost::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeHost::json_answer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

bool FakeHost::apply_script(const httplib::Request& req, httplib::Response& res) {
    Scripted answer;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.begin();
        for (; it != scripts_.end(); ++it)
            if (it->method == req.method && req.path.rfind(it->path_prefix, 0) == 0) break;
        if (it == scripts_.end()) return false;
        answer = *it;
        // A script answers as many requests as its times value, and at least one even when times
        // is zero or less.
        if (--it->times <= 0) scripts_.erase(it);
    }
    // The lock ends before the delay, so a slow scripted answer does not block other requests or
    // new scripts.
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    // A status of 0 only adds the delay and leaves the answer to the normal handler.
    if (answer.status == 0) return false;
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
    return true;
}

}  // namespace lumar::testing
