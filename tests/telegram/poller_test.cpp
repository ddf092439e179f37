/*
 * Drives the long-polling Poller against the fake Telegram through the test Link. The tests check
 * that each update is handled once across failed, dropped and stalled polls, and that poll
 * failures are logged when trouble starts and again after twenty minutes on the poller's clock.
 * They also check that stop() ends a run promptly, mid-poll or before polling began, and that one
 * Poller keeps its offset across runs. PollingBot wires the fake, the link and a dispatcher whose
 * text handler counts each update_id. poll_until spawns poller.run() on the link's loop, waits for
 * a condition, then stops the poller and times the stop.
 */
#include "agent/telegram/poller.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/fixtures.hpp"
#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/harness.hpp"

namespace lumar::telegram {
namespace {

using namespace std::chrono_literals;
using testing::FakeTelegram;
using testing::Link;

// How many times a failing poll reached the log.
int told(const testing::LogCapture& log) {
    // Counts lines, not occurrences: a line that holds the phrase twice counts once.
    int n = 0;
    for (const auto& line : log.lines()) n += line.find("опрос не удался") != std::string::npos;
    return n;
}

struct PollingBot {
    FakeTelegram telegram;
    // The override text names the fake's base, so, like the url overrides in the Route tests, the
    // route starts there instead of at the server.
    Link link{RouteOptions{.token = telegram.token(), .server = "http://127.0.0.1:1", .override_text = telegram.base()}};
    Dispatcher dispatcher{link.io.get_executor(), *link.bot};
    // Times each update_id reached the handler; any value above 1 means an update was handled
    // twice.
    std::map<std::int64_t, int> handled;

    PollingBot() {
        dispatcher.on_message(filters::plain_text(), [this](Context& ctx) -> awaitable<void> {
            ++handled[ctx.update.update_id];
            co_return;
        });
    }

    // Polls until `until` holds (checked every 20 ms, at most `limit`), then stops the
    // poller and gives how long the stop took.
    std::chrono::milliseconds poll_until(Poller& poller, const std::function<bool()>& until,
                                         std::chrono::milliseconds limit = 15s,
                                         const std::function<void()>& meanwhile = {}) {
        std::chrono::milliseconds stop_took{0};
        link.run(
            [&]() -> awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                bool ended = false;
                // The poller runs as its own coroutine on the same loop so this one can keep
                // checking the condition; the completion sets `ended` whether run returned or
                // threw.
                asio::co_spawn(ex, poller.run(), [&](std::exception_ptr) { ended = true; });
                auto deadline = std::chrono::steady_clock::now() + limit;
                while (!until() && std::chrono::steady_clock::now() < deadline) {
                    // meanwhile runs before each 20 ms pause, so a test can push updates or move a
                    // clock while the poller works.
                    if (meanwhile) meanwhile();
                    co_await sleep_for(20ms);
                }
                auto t0 = std::chrono::steady_clock::now();
                // The stop is timed from this call until run's completion handler has fired.
                poller.stop();
                while (!ended) co_await sleep_for(5ms);
                stop_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            },
            limit + 10s);
        return stop_took;
    }
};

// Three messages wait while the fake is set to answer polls with 502 pages, closed connections,
// and a four-second silence that is longer than the one-second poll_time.
TEST(Poller, SurvivesBadGatewaysDroppedConnectionsAndTimeOutsWithoutLosingOrRepeating) {
    PollingBot f;
    testing::LogCapture log;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(f.telegram.push_message(10, 20, "сообщение " + std::to_string(i)));
    f.telegram.fail_polls(2, 502);
    f.telegram.drop_polls(2);
    f.telegram.stall_polls(1, 4s);
    Poller poller(f.link.io.get_executor(), *f.link.bot, f.dispatcher,
                  {.poll_time = 1s, .pause = 50ms, .max_pause = 200ms});
    bool pushed_more = false;
    f.poll_until(
        poller, [&] { return f.handled.size() == 5; }, 20s,
        [&] {
            // Two more messages are queued only once six polls have been made, so handling must go
            // on after the troubles without repeats.
            if (!pushed_more && f.telegram.polls() >= 6) {
                pushed_more = true;
                for (int i = 3; i < 5; ++i) ids.push_back(f.telegram.push_message(10, 20, "ещё " + std::to_string(i)));
            }
        });
    ASSERT_EQ(f.handled.size(), 5u) << "polls: " << f.telegram.polls();
    for (auto id : ids) EXPECT_EQ(f.handled[id], 1) << id;
    // The offset sent on the clean stop is one past the last id handled: ids 100 to 104 would give
    // 105.
    EXPECT_EQ(f.telegram.confirmed(), ids.back() + 1) << "a clean stop confirms what was handled";
    EXPECT_EQ(f.telegram.pending(), 0u);
    // One trouble from the first failure to the next good poll: told once, as it began.
    EXPECT_EQ(told(log), 1);
    // The one logged failure names TelegramDecodeError, the kind the Answers test gives an HTML
    // error page.
    EXPECT_TRUE(log.contains("опрос не удался (TelegramDecodeError)"));
}

// The Poller gets a fake clock that jumps twenty minutes once three polls have failed; that jump
// is what earns the second log line while the trouble lasts.
TEST(Poller, FailingPollsAreToldWhenTroubleStartsAndThenEveryTwentyMinutes) {
    PollingBot f;
    testing::LogCapture log;
    auto clock = std::make_shared<FakeClock>();
    auto first = f.telegram.push_message(10, 20, "после сбоев");
    f.telegram.fail_polls(6, 502);
    Poller poller(f.link.io.get_executor(), *f.link.bot, f.dispatcher,
                  {.poll_time = 1s, .pause = 20ms, .max_pause = 40ms, .clock = clock});
    bool advanced = false;
    f.poll_until(
        poller, [&] { return f.handled.size() == 1; }, 15s,
        [&] {
            if (!advanced && f.telegram.polls() >= 3) {
                advanced = true;
                clock->advance(20min);
            }
        });
    EXPECT_EQ(f.handled[first], 1);
    // One line as the trouble began and one after the twenty-minute jump.
    EXPECT_EQ(told(log), 2) << log.text();

    // A good poll ended that trouble: the next one is told at once.
    auto second = f.telegram.push_message(10, 20, "снова");
    // A good poll came in between, so these two failures are new trouble and are logged at once,
    // with no further time passing on the fake clock.
    f.telegram.fail_polls(2, 502);
    f.poll_until(poller, [&] { return f.handled.size() == 2; });
    EXPECT_EQ(f.handled[second], 1);
    EXPECT_EQ(told(log), 3);
}

// A stop called before run() must end that run without any getUpdates and must not carry over to
// the next run.
TEST(Poller, AStopBeforePollingBeganEndsThatRunAndTheNextRunPolls) {
    PollingBot f;
    auto id = f.telegram.push_message(10, 20, "привет");
    Poller poller(f.link.io.get_executor(), *f.link.bot, f.dispatcher, {.poll_time = 1s});
    poller.stop();
    bool ended = false;
    f.link.run(
        [&]() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            asio::co_spawn(ex, poller.run(), [&](std::exception_ptr) { ended = true; });
            auto deadline = std::chrono::steady_clock::now() + 3s;
            while (!ended && std::chrono::steady_clock::now() < deadline) co_await sleep_for(10ms);
            // If the run did not end by itself within three seconds, it is stopped here so the
            // test still finishes; `ended` is then cleared so the check below fails.
            if (!ended) {
                poller.stop();
                while (!ended) co_await sleep_for(5ms);
                ended = false;
            }
        },
        15s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(f.telegram.polls(), 0);
    EXPECT_TRUE(f.handled.empty());
    // Run again, the same poller polls normally, because the earlier stop applied only to the run
    // it ended.
    f.poll_until(poller, [&] { return f.handled.size() == 1; });
    EXPECT_EQ(f.handled[id], 1);
}

// With a ten-second poll_time the second poll is still waiting on the fake when stop is called, so
// a stop that waited for it to time out would exceed the limit.
TEST(Poller, StopsWithinASecondInTheMiddleOfALongPoll) {
    PollingBot f;
    auto first = f.telegram.push_message(10, 20, "привет");
    Poller poller(f.link.io.get_executor(), *f.link.bot, f.dispatcher, {.poll_time = 10s});
    auto took = f.poll_until(poller, [&] { return f.handled.size() == 1 && f.telegram.polls() >= 2; });
    // Stores the stop time as a property in the test's report.
    RecordProperty("stop_ms", static_cast<int>(took.count()));
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(f.telegram.confirmed(), first + 1);
    EXPECT_EQ(poller.offset(), first + 1);
}

TEST(Poller, KeepsItsOffsetAcrossRestartsOfPolling) {
    PollingBot f;
    Poller poller(f.link.io.get_executor(), *f.link.bot, f.dispatcher, {.poll_time = 1s});
    auto a = f.telegram.push_message(10, 20, "до");
    f.poll_until(poller, [&] { return f.handled.size() == 1; });
    auto b = f.telegram.push_message(10, 20, "после");
    f.poll_until(poller, [&] { return f.handled.size() == 2; });
    EXPECT_EQ(f.handled[a], 1);
    EXPECT_EQ(f.handled[b], 1);
    // The fake keeps request fields as strings, so the last offset is compared with the decimal
    // text of b + 1.
    EXPECT_EQ(f.telegram.seen("getUpdates").back().fields["offset"], std::to_string(b + 1));
}

}  // namespace
}  // namespace lumar::telegram
