// The test loop of the bot tests runs one coroutine per call. A worker thread may give up
// its last hold on the loop after a run ended, which stops the idle loop; the next run
// must still run its coroutine instead of spinning on a stopped loop until its limit.
#include "tests/telegram/harness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

namespace lumar::testing {
namespace {

using namespace std::chrono_literals;

awaitable<void> nothing() { co_return; }
awaitable<void> short_wait() { co_await sleep_for(10ms); }

TEST(RunOn, ALoopStoppedBetweenTwoRunsRunsTheNextOne) {
    boost::asio::io_context io;
    // Stands for a finished worker call whose frame, on its own thread, still holds the loop.
    auto late = boost::asio::make_work_guard(io);
    run_on(io, nothing, 2s);
    late.reset();
    ASSERT_TRUE(io.stopped()) << "the last hold on an idle loop stops it";
    EXPECT_NO_THROW(run_on(io, short_wait, 2s));
}

}  // namespace
}  // namespace lumar::testing
