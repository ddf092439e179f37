// The process entry run as a program: how it ends when start-up fails.
#include "agent/core/entry.hpp"

#include <gtest/gtest.h>

#include "agent/base/files.hpp"
#include "agent/os/process.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::core {
namespace {

using namespace std::chrono_literals;

TEST(Entry, FailureThatEscapesMainEndsWithOneWhileWorkersStillRun) {
    testing::TempDir dir;
    auto probe = os::spawn({.argv = {ENTRY_PROBE}, .env = {{"LUMAR_HOME", (dir / "home").string()}}});
    // Tearing the context down would wait for the worker's 30 s call, or pull its pools
    // from under it; ending through the exit path takes no time with no children.
    bool ended = probe.wait_for(8s);
    if (!ended) os::stop(probe, 1s);
    ASSERT_TRUE(ended) << "the process did not end while a worker was busy";
    EXPECT_EQ(probe.exit_code(), 1);
    std::string log = files::read(dir / "home" / "agent.log").value_or("");
    EXPECT_NE(log.find("ERROR root: агент упал\nruntime_error: start-up broke"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumar::core
