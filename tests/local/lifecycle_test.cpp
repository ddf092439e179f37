// The server's life: it keeps its address while it runs, stops by itself after its idle
// limit without requests, and a later start gives a new secret that old tabs do not know.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumar::local::testing
