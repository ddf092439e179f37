/*
 * Wraps a cpp-httplib server, plain or TLS with the test authority's or the rogue certificate,
 * that start() binds to a free loopback port and serves from one background thread until stop() or
 * destruction joins it.
 */
#include "tests/support/loopback_server.hpp"

#include <stdexcept>

namespace lumar::testing {

LoopbackServer::LoopbackServer(Tls tls, const TestCa& ca) : tls_(tls != Tls::none) {
    if (tls == Tls::trusted)
        server_ = std::make_unique<httplib::SSLServer>(ca.cert_file().c_str(), ca.key_file().c_str());
    else if (tls == Tls::rogue)
        server_ = std::make_unique<httplib::SSLServer>(ca.rogue_cert_file().c_str(), ca.rogue_key_file().c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    // is_valid() is false when the certificate or key files could not be loaded, so a broken
    // authority fails here rather than at the first request.
    if (!server_->is_valid()) throw std::runtime_error("test server could not load its certificate");
    // Answers go out at once instead of waiting on delayed acknowledgements.
    server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!wait_for([this] { return server_->is_running(); }, std::chrono::seconds(5)))
        throw std::runtime_error("test server did not start");
}

void LoopbackServer::stop() {
    // Makes stop() a no-op when the server was never started or is already stopped, so the
    // destructor can run after an explicit stop.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::origin(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

}  // namespace lumar::testing
