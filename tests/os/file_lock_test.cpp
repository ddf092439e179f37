/*
 * Checks that FileLock::try_hold fails while the same process already holds the lock, that it
 * fails while a forked child holds it, and that killing the child frees the lock right away.
 */
#include "agent/os/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fixtures.hpp"

namespace lumar::os {
namespace {

TEST(FileLock, HeldUntilClosedAndFreedByADeadHolder) {
    testing::TempDir dir;
    auto file = dir / "agent.lock";
    {
        auto first = FileLock::try_hold(file);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(FileLock::try_hold(file).has_value()) << "a second holder in the same process";
    }
    // Another process that takes the lock and is killed releases it at once.
    pid_t holder = ::fork();
    if (holder == 0) {
        // The child sleeps only if it actually got the lock, so a failed take exits at once.
        auto held = FileLock::try_hold(file);
        ::sleep(held ? 30 : 0);
        ::_exit(0);
    }
    // Each probe that does get the lock drops it immediately, because the returned optional is a
    // temporary, so polling never keeps the child out for long.
    ASSERT_TRUE(testing::wait_for([&] { return !FileLock::try_hold(file).has_value(); }, std::chrono::seconds(5)));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(FileLock::try_hold(file).has_value());
}

}  // namespace
}  // namespace lumar::os
