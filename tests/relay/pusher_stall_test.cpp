// A platform that stalls with the connection open, against the relay's real pusher
// command: ffmpeg pushes a stream through a loopback proxy to nginx with its RTMP module,
// and the proxy stops passing the pusher's bytes on (at once, or once the stream flows)
// while it keeps the connection open. Loopback ports and a temporary folder only; every
// process is stopped by its id.
#include "agent/relay/relay_manager.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "agent/os/process.hpp"
#include "tests/e2e/rtmp_platform.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::relay::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes one connection and passes bytes both ways to the platform until `pass` bytes of
// the pusher's have gone on; from then on it reads nothing more of the pusher but keeps
// both connections open and still passes the platform's bytes back. Its receive buffer
// is small, so a pusher that goes on writing soon finds its own buffer full.
class StallingProxy {
public:
    StallingProxy(std::uint16_t upstream, std::size_t pass) : upstream_(upstream), pass_(pass) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 8192;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 4);
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~StallingProxy() {
        quit_ = true;
        thread_.join();
        for (int fd : {listener_, client_, server_})
            if (fd >= 0) ::close(fd);
    }
    std::uint16_t port() const { return port_; }
    std::size_t passed() const { return passed_; }

private:
    static int connect_to(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Moves what one read gives from `from` to `to`, at most `most` bytes; false at the end.
    static bool move(int from, int to, std::size_t most, std::size_t& count) {
        char buffer[16384];
        ssize_t got = ::recv(from, buffer, std::min(sizeof buffer, most), 0);
        if (got <= 0) return false;
        for (ssize_t sent = 0; sent < got;) {
            ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        count += static_cast<std::size_t>(got);
        return true;
    }

    void run() {
        auto deadline = std::chrono::steady_clock::now() + 90s;
        pollfd wait{listener_, POLLIN, 0};
        while (!quit_ && std::chrono::steady_clock::now() < deadline && ::poll(&wait, 1, 100) == 0) {
        }
        if (quit_ || !(wait.revents & POLLIN)) return;
        client_ = ::accept(listener_, nullptr, nullptr);
        server_ = connect_to(upstream_);
        if (client_ < 0 || server_ < 0) return;
        std::size_t back = 0;
        while (!quit_ && std::chrono::steady_clock::now() < deadline) {
            std::size_t left = pass_ - passed_;
            pollfd fds[2] = {{server_, POLLIN, 0}, {client_, static_cast<short>(left > 0 ? POLLIN : 0), 0}};
            if (::poll(fds, 2, 100) <= 0) continue;
            if ((fds[0].revents & (POLLIN | POLLHUP)) && !move(server_, client_, SIZE_MAX, back)) return;
            std::size_t count = passed_;
            if ((fds[1].revents & (POLLIN | POLLHUP)) && !move(client_, server_, left, count)) return;
            passed_ = count;
        }
    }

    std::uint16_t upstream_;
    std::size_t pass_;
    int listener_ = -1;
    int client_ = -1;
    int server_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> passed_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

TEST(PusherStall, APlatformThatStopsAnsweringOrReadingEndsThePusher) {
    if (!os::find_program("nginx") || !os::find_program("ffmpeg")) GTEST_SKIP() << "nginx or ffmpeg is missing";
    lumar::testing::TempDir dir;
    lumar::testing::RtmpPlatform platform(dir / "platform", lumar::testing::free_port());
    ASSERT_TRUE(platform.listening()) << platform.error_log();

    // One second of noise is some fourteen megabytes: far more than the buffers between
    // the pusher and a platform that stopped reading can hold.
    fs::path input = dir / "noise.flv";
    auto made = os::run({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "nullsrc=s=640x480:r=25,geq=lum='random(1)*255':cb=128:cr=128", "-t", "1", "-c:v",
                                  "flv1", "-q:v", "2", "-f", "flv", input.string()}},
                        60s);
    ASSERT_EQ(made.exit_code, 0) << made.out;

    struct Case {
        const char* what;
        std::size_t pass;
        bool published;  // whether the platform took the stream before the stall
    };
    const Case cases[] = {{"never answers", 0, false}, {"stops reading once the stream flows", 256 * 1024, true}};
    std::vector<std::unique_ptr<StallingProxy>> proxies;
    // Every pusher is stopped by its id when the test ends, however it ends.
    struct Pushers : std::vector<os::Child> {
        ~Pushers() { os::stop_all(*this, 3s); }
    } pushers;
    auto began = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        proxies.push_back(std::make_unique<StallingProxy>(platform.port(), c.pass));
        std::string key = c.published ? "flowing" : "silent";
        std::string output = "rtmp://127.0.0.1:" + std::to_string(proxies.back()->port()) + "/app/" + key;
        pushers.push_back(os::spawn({.argv = pusher_argv("ffmpeg", input.string(), output)}));
    }
    // When each pusher was first seen ended, in seconds from the start.
    std::vector<std::optional<double>> ended(pushers.size());
    const auto limit = std::chrono::duration<double>(PUSH_LIMIT);
    lumar::testing::wait_for(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < pushers.size(); ++i) {
                if (!ended[i] && !pushers[i].running())
                    ended[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                all = all && ended[i].has_value();
            }
            return all;
        },
        // A stall mid-stream may be waited out three times: the frame, the closing write
        // and the close itself each get the limit.
        std::chrono::duration_cast<std::chrono::milliseconds>(3 * limit + 15s));
    for (std::size_t i = 0; i < pushers.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (!ended[i]) {
            ADD_FAILURE() << "the pusher still runs against a stalled platform";
            continue;
        }
        EXPECT_GE(*ended[i], PUSH_LIMIT - 1) << "ended by something else than the time limit";
        EXPECT_NE(pushers[i].exit_code().value_or(0), 0);
        if (cases[i].published) {
            EXPECT_EQ(proxies[i]->passed(), cases[i].pass) << "the stream flowed up to the stall";
            EXPECT_TRUE(fs::exists(platform.recording("flowing"))) << "the platform took the stream first";
        }
    }
}

}  // namespace
}  // namespace lumar::relay::test
