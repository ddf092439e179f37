// The settings page's HTTP server: cpp-httplib's routes and request handling over an
// accept loop of our own, which gives every connection one deadline for the whole
// request it sends. The library's own limit is per read, so a client that sends a byte
// every few seconds could hold a serving thread for as long as it liked, and a few such
// clients every thread. serve() runs on the thread that calls it; stop_serving() may be
// called from any thread. Owns its listening socket and its serving threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace lumar::local {

class PageServer : public httplib::Server {
public:
    // `request_limit` bounds the time from a connection's accept to the last byte of its
    // request (line, headers and body); each read and write also waits at most
    // `io_limit`. `threads` connections are served at once.
    PageServer(std::chrono::milliseconds request_limit, std::chrono::milliseconds io_limit, std::size_t threads);
    ~PageServer() override;

    // After bind_to_port or bind_to_any_port: serves until stop_serving(), then waits for
    // the connections being served and closes the port. Each connection carries one
    // request and is closed after its answer: a body read only in part cannot spill into
    // a next request, and an idle browser connection does not hold a serving thread.
    void serve();
    void stop_serving();
    bool serving() const { return serving_; }

private:
    void serve_connection(int sock);

    std::chrono::milliseconds request_limit_;
    std::chrono::milliseconds io_limit_;
    std::size_t threads_;
    int wake_ = -1;
    std::atomic<bool> quit_{false};
    std::atomic<bool> serving_{false};
};

}  // namespace lumar::local
