#include "tests/support/loopback_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lumar::testing {

LoopbackServer::LoopbackServer(Tls tls, const TestCa& ca) : tls_(tls != Tls::none) {
    if (tls == Tls::trusted)
        server_ = std::make_unique<httplib::SSLServer>(ca.cert_file().c_str(), ca.key_file().c_str());
    else if (tls == Tls::rogue)
        server_ = std::make_unique<httplib::SSLServer>(ca.rogue_cert_file().c_str(), ca.rogue_key_file().c_str());
    else
        server_ = std::make_unique<httplib::Server>();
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
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::origin(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace lumar::testing
