#include "agent/core/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>

#include "tests/support/fixtures.hpp"

namespace lumar::core {
namespace {

namespace fs = std::filesystem;

enum class Held { lock, other_copy, cannot_open };

std::ostream& operator<<(std::ostream& os, Held h) {
    return os << (h == Held::lock ? "lock" : h == Held::other_copy ? "another copy" : "cannot open");
}

// What hold() gives, found in a child process that runs as `uid` (the lock of a forked
// child is its own, so a lock this process holds counts as another copy's).
Held hold_as(const fs::path& home, uid_t uid) {
    pid_t child = ::fork();
    if (child == 0) {
        if (uid != ::getuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(9);
        try {
            ::_exit(hold(home) ? 0 : 1);
        } catch (const fs::filesystem_error&) {
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 2) << "status " << status;
    return static_cast<Held>(WEXITSTATUS(status));
}

TEST(SingleInstance, OnlyALockHeldElsewhereMeansAnotherCopy) {
    testing::TempDir dir;
    const uid_t me = ::getuid();
    // A spare account for the "file of another account" case, when we may switch to it.
    const uid_t other = me == 0 ? 65534 : me;

    EXPECT_EQ(hold_as(dir / "free", me), Held::lock) << "missing folder and file are made";

    auto held = hold(dir / "held");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(hold_as(dir / "held", me), Held::other_copy);

    fs::create_directories(dir / "folder" / LOCK_NAME);
    EXPECT_EQ(hold_as(dir / "folder", me), Held::cannot_open);

    if (other == me) GTEST_SKIP() << "another account needs root here";
    // Home open to all, lock file of root's, closed to others.
    fs::create_directories(dir / "foreign");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "foreign").c_str(), 0777);
    std::ofstream(dir / "foreign" / LOCK_NAME) << "";
    ::chmod((dir / "foreign" / LOCK_NAME).c_str(), 0600);
    EXPECT_EQ(hold_as(dir / "foreign", other), Held::cannot_open);
}

}  // namespace
}  // namespace lumar::core
