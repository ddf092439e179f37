#include "agent/base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/fixtures.hpp"

namespace lumar {
namespace {

namespace fs = std::filesystem;

TEST(Files, PrivateWriteReplacesWholeFileOwnerOnly) {
    testing::TempDir dir;
    auto file = dir / "vault.enc";
    ::umask(0);  // even a permissive umask must not open the file to others
    files::write_private(file, "first");
    files::write_private(file, "second");
    ::umask(022);
    EXPECT_EQ(files::read(file).value(), "second");
    EXPECT_EQ(testing::file_mode(file), 0600u);
    EXPECT_FALSE(fs::exists(dir / "vault.enc.new"));
}

// A writer that died mid-write leaves its temporary; the next write removes it. A live
// writer's temporary (another process's, here the test runner's parent) stays.
TEST(Files, TemporaryOfADeadWriterIsRemovedNotReused) {
    testing::TempDir dir;
    auto file = dir / "targets.json";
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const auto dead = dir / ("targets.json.new." + std::to_string(child) + ".0");
    const auto live = dir / ("targets.json.new." + std::to_string(::getppid()) + ".3");
    for (const auto& stale : {dead, live}) {
        std::FILE* f = std::fopen(stale.c_str(), "w");
        std::fputs("half-written", f);
        std::fclose(f);
    }
    EXPECT_EQ(files::temporaries_of(file).size(), 2u);
    files::write_private(file, "{}");
    EXPECT_EQ(files::read(file).value(), "{}");
    EXPECT_EQ(testing::file_mode(file), 0600u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
}

// A renewal writes "cookies.json.new" whole and then moves it over "cookies.json"; a
// start-up fill writing "cookies.json" meanwhile must neither take nor remove it.
TEST(Files, AWriteLeavesAnotherWritersFileNamedLikeATemporaryAlone) {
    testing::TempDir dir;
    files::write_private(dir / "cookies.json.new", "renewed");
    files::write_private(dir / "cookies.json", "filled");
    EXPECT_EQ(files::read(dir / "cookies.json.new").value(), "renewed");
    EXPECT_EQ(files::read(dir / "cookies.json").value(), "filled");
}

TEST(Files, TwoThreadsWritingOneFileNeverFailNorLeaveTemporaries) {
    testing::TempDir dir;
    auto file = dir / "yt_token.json";
    std::atomic<int> failures{0};
    auto writer = [&](char who) {
        for (int i = 0; i < 150; ++i) {
            try {
                files::write_private(file, std::string(64, who));
            } catch (const fs::filesystem_error&) {
                ++failures;
            }
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string last = files::read(file).value();
    EXPECT_TRUE(last == std::string(64, 'a') || last == std::string(64, 'b'));
    EXPECT_TRUE(files::temporaries_of(file).empty());
}

TEST(Files, SymlinkedTemporaryIsNotFollowed) {
    testing::TempDir dir;
    auto victim = dir / "elsewhere";
    files::write_private(victim, "keep");
    fs::create_symlink(victim, dir / "key.new");
    files::write_private(dir / "key", "secret");
    EXPECT_EQ(files::read(victim).value(), "keep");
    EXPECT_EQ(files::read(dir / "key").value(), "secret");
}

TEST(Files, ReadTellsMissingFromUnreadable) {
    testing::TempDir dir;
    EXPECT_FALSE(files::read(dir / "missing").has_value());
    fs::create_directory(dir / "folder");
    EXPECT_THROW(files::read(dir / "folder"), fs::filesystem_error) << "a folder is unreadable, not missing";
}

// Whatever the umask: every folder made, parents included, is 0700; a parent that was
// there keeps its mode, and a folder that was there is made private.
TEST(Files, PrivateDirAndItsNewParentsAreOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0277}) {
        testing::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const mode_t before = ::umask(mask);
        files::make_private_dir(dir / "home" / "run" / "x");
        fs::create_directory(dir / "open");
        ::chmod((dir / "open").c_str(), 0755);
        files::make_private_dir(dir / "open");
        ::umask(before);
        for (const char* made : {"home", "home/run", "home/run/x", "open"})
            EXPECT_EQ(testing::file_mode(dir / made), 0700u) << made << " umask " << mask;
        EXPECT_EQ(testing::file_mode(dir.path()), 0755u);
    }
    testing::TempDir dir;
    std::FILE* f = std::fopen((dir / "plain").c_str(), "w");
    std::fclose(f);
    EXPECT_THROW(files::make_private_dir(dir / "plain" / "run"), fs::filesystem_error);
}

}  // namespace
}  // namespace lumar
