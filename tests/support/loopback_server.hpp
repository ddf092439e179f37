// A cpp-httplib server on a random loopback port, over HTTPS with the test authority's
// certificate (or a rogue one) or plain HTTP, served from its own thread until the
// object is destroyed. Routes are added before start(); handlers run on server threads.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_ca.hpp"

namespace lumar::testing {

enum class Tls { none, trusted, rogue };

class LoopbackServer {
public:
    explicit LoopbackServer(Tls tls = Tls::trusted, const TestCa& ca = TestCa::shared());
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& http() { return *server_; }
    // Binds 127.0.0.1 on a free port and serves; returns when ready.
    void start();
    void stop();
    int port() const { return port_; }
    // "https://{host}:{port}" (or http), for a host the client maps to loopback.
    std::string origin(const std::string& host = "127.0.0.1") const;

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace lumar::testing
