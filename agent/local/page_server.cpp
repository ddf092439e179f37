/*
 * Runs the library's request handling over its own accept loop. serve() polls the listening socket
 * and an eventfd, accepts each connection and hands it to a thread pool. In the pool,
 * serve_connection wraps the socket in a DeadlineStream and lets the library process one request
 * on it. DeadlineStream buffers received bytes and bounds every read wait by the per-call limit
 * and by the time left before the connection's own deadline, so a slow trickle of bytes runs out
 * of time as a whole. stop_serving sets quit_ and writes to the eventfd to wake the poll; serve
 * then drains the pool, closes the port and clears serving_.
 */
#include "agent/local/page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace lumar::local {

namespace {

using Steady = std::chrono::steady_clock;

// One connection's socket as the library reads and writes it: reads stop at the
// request's deadline, every wait at the per-call limit.
class DeadlineStream final : public httplib::Stream {
public:
    // The deadline is an absolute steady-clock instant fixed once per connection; io_limit applies
    // anew to each single wait.
    DeadlineStream(int sock, Steady::time_point deadline, std::chrono::milliseconds io_limit)
        : sock_(sock), deadline_(deadline), io_limit_(io_limit) {}

    // Bytes still in the buffer count as readable without polling; otherwise the wait lasts no
    // longer than read_wait allows.
    bool is_readable() const override { return have_ < got_ || wait_for(POLLIN, read_wait()); }
    bool is_writable() const override { return wait_for(POLLOUT, io_limit_); }

    ssize_t read(char* ptr, size_t size) override {
        if (have_ == got_) {
            // A failed wait, including one whose deadline has already passed, reports -1 to the
            // library, which ends the request.
            if (!wait_for(POLLIN, read_wait())) return -1;
            ssize_t n;
            do {
                n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            } while (n < 0 && errno == EINTR);
            // Zero (the peer closed) or an error goes straight back to the caller, and the buffer
            // stays empty.
            if (n <= 0) return n;
            have_ = 0;
            got_ = static_cast<std::size_t>(n);
        }
        // Hands out at most what was asked for and keeps the rest for the next call; e.g. 4096
        // bytes received and a 100-byte read leave 3996 buffered.
        std::size_t take = std::min(size, got_ - have_);
        std::memcpy(ptr, buffer_.data() + have_, take);
        have_ += take;
        return static_cast<ssize_t>(take);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE.
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // The shorter of the per-call limit and what is left of the request's time.
    std::chrono::milliseconds read_wait() const {
        // Once past the deadline this is negative, and wait_for then returns false at once.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Steady::now());
        return std::min(left, io_limit_);
    }

    bool wait_for(short events, std::chrono::milliseconds limit) const {
        // The end point is fixed before the loop, so a poll interrupted by a signal resumes with
        // only the time that remains.
        auto until = Steady::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
            if (left.count() <= 0) return false;
            pollfd one{sock_, events, 0};
            int ready = ::poll(&one, 1, static_cast<int>(left.count()));
            // A hang-up or error also counts as ready, so the following recv or send reports it
            // instead of waiting again.
            if (ready > 0) return (one.revents & (events | POLLHUP | POLLERR)) != 0;
            if (ready == 0 || errno != EINTR) return false;
        }
    }

    template <class Ask>
    void address(Ask ask, std::string& ip, int& port) const {
        sockaddr_storage at{};
        socklen_t size = sizeof at;
        ip.clear();
        port = 0;
        // On failure ip stays empty and port stays 0.
        if (ask(sock_, reinterpret_cast<sockaddr*>(&at), &size) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (at.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (at.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    Steady::time_point deadline_;
    std::chrono::milliseconds io_limit_;
    std::array<char, 4096> buffer_{};
    std::size_t have_ = 0;
    std::size_t got_ = 0;
};

}  // namespace

// If eventfd fails, wake_ is -1, and serve notices quit_ only through its 200 ms poll step.
PageServer::PageServer(std::chrono::milliseconds request_limit, std::chrono::milliseconds io_limit, std::size_t threads)
    : request_limit_(request_limit), io_limit_(io_limit), threads_(threads),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PageServer::~PageServer() {
    // Both here and in serve the socket is taken by exchange, so only the one that finds it valid
    // closes it.
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
    if (wake_ >= 0) ::close(wake_);
}

void PageServer::stop_serving() {
    quit_ = true;
    std::uint64_t one = 1;
    if (wake_ < 0) return;  // the loop still sees quit_ within its poll step
    // A nonzero eventfd counter makes the poll in serve return at once; the write's result is
    // ignored because quit_ is already set.
    ssize_t written = ::write(wake_, &one, sizeof one);
    (void)written;
}

void PageServer::serve() {
    serving_ = true;
    {
        httplib::ThreadPool pool(threads_);
        while (!quit_) {
            pollfd fds[2] = {{svr_sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // The 200 ms timeout bounds how long a missed wake-up goes unnoticed.
            int ready = ::poll(fds, wake_ >= 0 ? 2 : 1, 200);
            // Timeouts, errors and wake-ups only lead back to the quit_ check; only input on the
            // listening socket goes on to accept.
            if (quit_ || ready <= 0 || !(fds[0].revents & POLLIN)) continue;
            int sock = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) continue;
            // The task owns the accepted socket and closes it when done.
            pool.enqueue([this, sock] { serve_connection(sock); });
        }
        // The connections being served finish (each within its limits) before the port closes.
        pool.shutdown();
    }
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    serving_ = false;
}

void PageServer::serve_connection(int sock) {
    // A send waits for room in the socket's buffer; a client that reads nothing must not
    // hold it there beyond the per-call limit either.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(io_limit_).count();
    // Splits the limit into seconds and microseconds; e.g. 1500 ms gives 1 s and 500000 µs.
    timeval limit{.tv_sec = static_cast<time_t>(micros / 1'000'000), .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    {
        DeadlineStream stream(sock, Steady::now() + request_limit_, io_limit_);
        bool closed = false;
        // Passing true here, with the socket shut down right afterwards, keeps each connection to
        // a single request; the stream's scope ends before the close.
        process_request(stream, true, closed, nullptr);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace lumar::local
