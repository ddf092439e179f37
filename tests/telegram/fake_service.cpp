/*
 * Runs a loopback HTTP server on its own thread that passes every GET and POST to a ServicePassage
 * and answers 404 for whatever the passage declines. The passage asks knows() whether an agent key
 * is registered. Tests change that set with know_key and forget_keys under a mutex, because server
 * threads read it while the test thread writes.
 */
#include "tests/telegram/fake_service.hpp"

#include <stdexcept>

#include "tests/support/fixtures.hpp"

namespace lumar::testing {

FakeService::FakeService(FakeTelegram& telegram)
    : passage_(telegram, [this](const std::string& key) { return knows(key); }) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        if (!passage_.serve(req, res)) res.status = 404;
    };
    server_.Post(".*", serve);
    server_.Get(".*", serve);
    // Idle kept-alive connections end soon, so a test can stop the fake without waiting.
    server_.set_keep_alive_timeout(1);
    // A port of zero or below means the bind failed.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake service could not bind");
    // Listening starts on its own thread; the constructor returns only after the server reports it
    // is running, or throws after 5 s.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!wait_for([this] { return server_.is_running(); }, std::chrono::seconds(5)))
        throw std::runtime_error("fake service did not start");
}

FakeService::~FakeService() {
    // stop() comes before join(), because listen_after_bind does not return until the server is
    // stopped.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::server() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::know_key(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
}

void FakeService::forget_keys() {
    std::lock_guard lock(mutex_);
    keys_.clear();
}

bool FakeService::knows(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return keys_.count(key) > 0;
}

}  // namespace lumar::testing
