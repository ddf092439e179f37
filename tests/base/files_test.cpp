#include "agent/base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Files, StaleTemporaryFromACrashIsReplacedNotReused) {
    testing::TempDir dir;
    auto file = dir / "targets.json";
    {
        std::FILE* f = std::fopen((dir / "targets.json.new").c_str(), "w");
        std::fputs("half-written", f);
        std::fclose(f);
    }
    ::chmod((dir / "targets.json.new").c_str(), 0644);
    files::write_private(file, "{}");
    EXPECT_EQ(files::read(file).value(), "{}");
    EXPECT_EQ(testing::file_mode(file), 0600u);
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

TEST(Files, PrivateDirIsOwnerOnly) {
    testing::TempDir dir;
    files::make_private_dir(dir / "home" / "run");
    EXPECT_EQ(testing::file_mode(dir / "home" / "run"), 0700u);
}

}  // namespace
}  // namespace lumar
