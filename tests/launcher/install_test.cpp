/*
 * Tests the install helpers one at a time against a FakeInstall: how version strings are ordered
 * and whether they carry a number, how current.txt is read and trimmed, where a version's agent
 * executable is found, and how rollback picks an older version, records the bad one and reports a
 * switch that fails.
 */
#include "launcher/install.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "launcher/texts.hpp"
#include "tests/launcher/fake_install.hpp"

namespace lumar::launcher {
namespace {

namespace fs = std::filesystem;
using testing::FakeInstall;

// The cases show parts split on '.', parts that are not all digits skipped, the remaining parts
// compared as whole numbers with leading zeros ignored and no limit on their length, and a list
// that is a prefix of another ordered first.
TEST(VersionOrder, ComparesDigitPartsAsWholeNumbers) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    // "1..2" equals "1.2" because the empty part is skipped like any other part without digits.
    const Case cases[] = {
        {"0.10.0", "0.9.0", std::strong_ordering::greater},
        {"0.9.0", "0.10.0", std::strong_ordering::less},
        {"1.2.3", "1.2.3", std::strong_ordering::equal},
        {"01.002", "1.2", std::strong_ordering::equal},
        {"1.0", "1.0.0", std::strong_ordering::less},
        {"2.0.0-beta", "2.0.0", std::strong_ordering::less},  // "0-beta" is no number
        {"v3.1", "2.9", std::strong_ordering::less},           // "v3" is skipped: [1] < [2, 9]
        {"1.123456789012345678901234567890", "1.99", std::strong_ordering::greater},
        {"dev", "", std::strong_ordering::equal},
        {"dev", "0.0.1", std::strong_ordering::less},
        {"1..2", "1.2", std::strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(compare_versions(c.a, c.b) == c.order) << c.a << " vs " << c.b;
    }
}

// A version has a number when at least one dot-separated part is all digits: "v1.x" has none,
// while "v1.2" has "2".
TEST(VersionOrder, VersionsWithoutDigitPartsHaveNoNumber) {
    EXPECT_FALSE(has_version_number("dev"));
    EXPECT_FALSE(has_version_number(""));
    EXPECT_FALSE(has_version_number("v1.x"));
    EXPECT_TRUE(has_version_number("v1.2"));
    EXPECT_TRUE(has_version_number("0"));
}

// Spaces, \r, \n and \t are trimmed from both ends, and text that trims to nothing counts as no
// current version.
TEST(CurrentVersion, TrimmedTextOrAbsent) {
    FakeInstall install;
    EXPECT_EQ(current_version(install.root()), std::nullopt);
    install.write("current.txt", "");
    EXPECT_EQ(current_version(install.root()), std::nullopt);
    install.write("current.txt", " \r\n\t");
    EXPECT_EQ(current_version(install.root()), std::nullopt);
    install.write("current.txt", "  0.10.0\r\n");
    EXPECT_EQ(current_version(install.root()), "0.10.0");
}

// Only a regular executable at app-VERSION/agent counts: the folder without a script (1.1.0), a
// directory named agent (1.2.0) and a missing folder (2.0.0) all give nullopt.
TEST(AgentCommand, TheVersionFoldersExecutableWhenPresent) {
    FakeInstall install;
    install.add({"1.0.0"});
    install.add({"1.1.0", {}, false});
    fs::create_directories(install.root() / "app-1.2.0" / "agent");  // a folder is no executable
    EXPECT_EQ(agent_command(install.root(), "1.0.0"), install.root() / "app-1.0.0" / "agent");
    EXPECT_EQ(agent_command(install.root(), "1.1.0"), std::nullopt);
    EXPECT_EQ(agent_command(install.root(), "1.2.0"), std::nullopt);
    EXPECT_EQ(agent_command(install.root(), "2.0.0"), std::nullopt);
}

// Candidates are app- folders with a number and older than the bad version: 1.1.0 is newer, dev
// has no number and app-0.9.9 is a file, so 0.9.0 wins; the switch goes through current.txt.new,
// which must not be left behind.
TEST(Rollback, IgnoresFilesAndNewerOrNumberlessVersions) {
    FakeInstall install;
    install.add({"0.9.0"});
    install.add({"1.1.0"});
    install.add({"dev"});
    install.write("app-0.9.9", "a file, such as an archive left by an update");
    std::ostringstream messages;
    EXPECT_EQ(rollback(install.root(), "1.0.0", messages), "0.9.0");
    EXPECT_EQ(install.read("current.txt"), "0.9.0");
    EXPECT_EQ(install.read("bad-version.txt"), "1.0.0");
    EXPECT_FALSE(fs::exists(install.root() / "current.txt.new"));
}

// dev has no number, so nothing is older than it; for 1.0.0 the only folder is itself. Neither
// call writes a file or a message.
TEST(Rollback, NothingOlderChangesNothing) {
    FakeInstall install;
    install.add({"1.0.0"});
    install.write("current.txt", "dev");
    std::ostringstream messages;
    EXPECT_EQ(rollback(install.root(), "dev", messages), std::nullopt);
    EXPECT_EQ(rollback(install.root(), "1.0.0", messages), std::nullopt);
    EXPECT_EQ(install.read("current.txt"), "dev");
    EXPECT_EQ(install.read("bad-version.txt"), std::nullopt);
    EXPECT_EQ(messages.str(), "");
}

// The text filled with an empty error is taken as the message's prefix, and the failing path
// current.txt.new must appear somewhere in it.
TEST(Rollback, WriteFailureIsToldAndGivesAbsent) {
    FakeInstall install;
    install.add({"0.9.0"});
    install.write("current.txt", "1.0.0");
    // A folder where the temporary file must go makes the switch impossible, even for root.
    fs::create_directories(install.root() / "current.txt.new" / "inside");
    std::ostringstream messages;
    EXPECT_EQ(rollback(install.root(), "1.0.0", messages), std::nullopt);
    EXPECT_EQ(install.read("current.txt"), "1.0.0");
    std::string prefix = texts::fill(texts::ROLLBACK_FAILED, {{"version", "0.9.0"}, {"error", ""}});
    EXPECT_EQ(messages.str().rfind(prefix, 0), 0u) << messages.str();
    EXPECT_NE(messages.str().find("current.txt.new"), std::string::npos) << messages.str();
}

}  // namespace
}  // namespace lumar::launcher
