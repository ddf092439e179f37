#include "agent/net/oauth_catcher.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "tests/support/fixtures.hpp"

namespace lumar::net {
namespace {

using namespace std::chrono_literals;

bool has_ipv6_loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

// The redirect names localhost; a browser that takes it for ::1 must reach the catcher as
// surely as one that takes it for 127.0.0.1. A wrong state is turned away on either.
TEST(OAuthCatcher, TheAnswerIsCaughtOnEitherLoopbackAddress) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        if (std::string(host) == "::1" && !has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
        std::promise<void> bound;
        CatchOptions options{.port = testing::free_port(), .wait = 20s, .bound = [&bound] { bound.set_value(); }};
        std::atomic<bool> stop{false};
        auto caught = std::async(std::launch::async, [&] {
            return catch_redirect(options, stop, [](const std::string& state) { return state == "s1"; });
        });
        // A failed check ends the catcher too, rather than waiting out its limit.
        struct StopAtEnd {
            std::atomic<bool>& stop;
            ~StopAtEnd() { stop = true; }
        } stop_at_end{stop};
        ASSERT_EQ(bound.get_future().wait_for(10s), std::future_status::ready);
        httplib::Client client(host, options.port);
        client.set_connection_timeout(5s);
        auto forged = client.Get("/?code=stolen&state=other");
        ASSERT_TRUE(forged) << httplib::to_string(forged.error());
        EXPECT_EQ(forged->status, 400);
        auto answered = client.Get("/?code=4/abc&state=s1");
        ASSERT_TRUE(answered) << httplib::to_string(answered.error());
        EXPECT_EQ(answered->status, 200);
        ASSERT_EQ(caught.wait_for(10s), std::future_status::ready);
        auto result = caught.get();
        EXPECT_EQ(result.code, "4/abc");
        EXPECT_EQ(result.error, "");
    }
}

}  // namespace
}  // namespace lumar::net
