// The server's life: it keeps its address while it runs, stops by itself after its idle
// limit without requests, and a later start gives a new secret that old tabs do not know.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stop_token>
#include <thread>

#include "agent/base/clock.hpp"
#include "tests/local/page_fixture.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::local::testing {
namespace {

using namespace std::chrono_literals;

bool answers(const Address& address, const std::string& secret) {
    httplib::Client client("127.0.0.1", address.port);
    client.set_connection_timeout(1s);
    auto answer = client.Get(("/state?k=" + secret).c_str());
    return answer && answer->status == 200;
}

TEST(SettingsPageLife, StopsWhenIdleAndRestartsWithANewSecret) {
    lumar::testing::LogCapture log;
    auto clock = std::make_shared<FakeClock>();
    SettingsPageOptions options;
    options.port = 0;
    options.idle_check = 10ms;
    options.clock = clock;
    SettingsPage page(options);
    auto calls = std::make_shared<CallLog>();
    std::string first_url = page.start(recording_context(calls));
    Address first = parse_address(first_url);
    EXPECT_EQ(first.secret.size(), 24u);
    EXPECT_EQ(first.secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    // A request renews the server's life; opening the page again keeps its address.
    clock->advance(600s);
    ASSERT_TRUE(answers(first, first.secret));
    clock->advance(600s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(page.url(), first_url);
    EXPECT_EQ(page.start(recording_context(calls)), first_url);
    clock->advance(899s);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(page.url(), first_url);

    clock->advance(1s);
    ASSERT_TRUE(lumar::testing::wait_for([&] { return page.url().empty(); }, 3s));
    EXPECT_FALSE(answers(first, first.secret));

    std::string second_url = page.start(recording_context(calls));
    Address second = parse_address(second_url);
    EXPECT_NE(second.secret, first.secret);
    EXPECT_TRUE(answers(second, second.secret));
    EXPECT_FALSE(answers(second, first.secret));
    page.stop();
    EXPECT_EQ(page.url(), "");
    EXPECT_FALSE(answers(second, second.secret));
    EXPECT_FALSE(log.contains(first.secret));
    EXPECT_FALSE(log.contains(second.secret));
}

TEST(SettingsPageLife, ABusyPortGivesNoAddress) {
    SettingsPage holder(SettingsPageOptions{.port = 0});
    Address taken = parse_address(holder.start({}));
    SettingsPage page(SettingsPageOptions{.port = taken.port});
    EXPECT_THROW(page.start({}), PageBindError);
    EXPECT_EQ(page.url(), "");
    // The holder is untouched and the failed page can start once the port is free.
    EXPECT_TRUE(answers(taken, taken.secret));
    holder.stop();
    EXPECT_EQ(parse_address(page.start({})).port, taken.port);
}

// A connection to the page that a client holds open.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// As many clients as the page has serving threads send their requests a byte at a time,
// each byte well within the wait for one read, and never finish. Each gets the request
// limit in all; the page answers an ordinary request meanwhile, and after the limit the
// slow connections are closed.
TEST(SettingsPageLife, SlowClientsGetOneLimitForTheirWholeRequest) {
    SettingsPageOptions options;
    options.request_limit = 1500ms;
    PageFixture page(recording_context(std::make_shared<CallLog>()), options);
    const std::string start = "GET /state?k=" + page.address().secret + " HTTP/1.1\r\nHost: " + page.host() +
                              "\r\nX-Slow: ";
    // Closed when the test ends, however it ends.
    struct Sockets {
        std::vector<int> fds;
        ~Sockets() {
            for (int fd : fds) ::close(fd);
        }
    } slow;
    for (int i = 0; i < 4; ++i) {
        slow.fds.push_back(connect_to(page.address().port));
        ASSERT_GE(slow.fds.back(), 0);
    }
    std::vector<bool> cut(slow.fds.size(), false);
    // Stopped and joined when the test ends, however it ends (declared after the sockets).
    std::jthread dribble([&](std::stop_token stop) {
        auto until = std::chrono::steady_clock::now() + 8s;
        for (std::size_t sent = 0; !stop.stop_requested() && std::chrono::steady_clock::now() < until; ++sent) {
            for (int fd : slow.fds) {
                char byte = sent < start.size() ? start[sent] : 'a';
                ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(250ms);
        }
    });

    auto began = std::chrono::steady_clock::now();
    auto answer = page.get("/state?k=" + page.address().secret);
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(took, 4s) << "the slow clients held every serving thread";

    // Each slow connection ends from the page's side (a read gives its end or a reset).
    bool all_cut = lumar::testing::wait_for(
        [&] {
            for (std::size_t i = 0; i < slow.fds.size(); ++i) {
                if (cut[i]) continue;
                pollfd one{slow.fds[i], POLLIN, 0};
                if (::poll(&one, 1, 0) <= 0) continue;
                char buffer[512];
                ssize_t n = ::recv(slow.fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
                cut[i] = n <= 0;
            }
            return std::all_of(cut.begin(), cut.end(), [](bool c) { return c; });
        },
        5s);
    EXPECT_TRUE(all_cut);
}

}  // namespace
}  // namespace lumar::local::testing
