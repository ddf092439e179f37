/*
 * Runs the launcher's restart loop over fake installs and checks which versions it started, its
 * exit code, the final current.txt and bad-version.txt and each message line. The scenarios are
 * table-driven: each fills a FakeInstall, runs one Launcher to its end with a 10 ms retry pause
 * and a 1 s fast-run limit, and compares with expected values in which "{root}" is filled in.
 * Separate tests check the environment the agent gets and that the pause between crashes is kept.
 */
#include "launcher/launcher.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "launcher/texts.hpp"
#include "tests/launcher/fake_install.hpp"

namespace lumar::launcher {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstall;
using testing::FakeRun;
using testing::FakeVersion;
using Strings = std::vector<std::string>;

// Runs shorter than FAST_RUN count as fast; a run sleeping LONG_RUN_SECONDS goes past it and
// counts as long.
constexpr auto FAST_RUN = 1000ms;
constexpr double LONG_RUN_SECONDS = 1.3;

// The 10 ms pause keeps scenarios with many crashes quick.
Config quick_config() { return Config{.retry_pause = 10ms, .fast_run = FAST_RUN}; }

// Each crash is a run with no sleep, the given code and no version switch.
std::vector<FakeRun> crashes(int count, int code = 1) { return std::vector<FakeRun>(count, FakeRun{code}); }

Strings times(int count, const std::string& version) { return Strings(count, version); }

Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Strings lines_of(const std::string& text) {
    Strings lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the launcher's loop over a fake install; gives its exit code and what it said.
std::pair<int, Strings> run_launcher(const FakeInstall& install, Strings env = {"PATH=/usr/bin:/bin"}) {
    std::ostringstream messages;
    Launcher launcher(install.root(), std::move(env), quick_config(), messages);
    int code = launcher.run();
    return {code, lines_of(messages.str())};
}

struct Scenario {
    std::string name;
    std::vector<FakeVersion> versions;
    std::optional<std::string> current = {};
    std::optional<std::string> bad = {};
    Strings starts = {};
    int code = 0;
    std::optional<std::string> current_after = {};
    std::optional<std::string> bad_after = {};
    Strings messages = {};  // "{root}" stands for the install root
};

// gtest prints a failing parameter through PrintTo, so failures show the scenario's name.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::string rolled_back(const std::string& bad, const std::string& to) {
    return texts::fill(texts::ROLLED_BACK, {{"bad", bad}, {"version", to}});
}

std::string giving_up(int fails) {
    return texts::fill(texts::GIVING_UP, {{"fails", std::to_string(fails)}});
}

std::string not_found(const std::string& version) {
    return texts::fill(texts::AGENT_NOT_FOUND, {{"version", version}});
}

class LauncherLoop : public ::testing::TestWithParam<Scenario> {};

// current and bad are written exactly as given, trailing newlines and spaces included, and the
// messages are compared line by line.
TEST_P(LauncherLoop, FollowsTheRules) {
    const Scenario& s = GetParam();
    FakeInstall install;
    for (const auto& version : s.versions) install.add(version);
    if (s.current) install.write("current.txt", *s.current);
    if (s.bad) install.write("bad-version.txt", *s.bad);

    auto [code, messages] = run_launcher(install);

    EXPECT_EQ(install.started_versions(), s.starts);
    EXPECT_EQ(code, s.code);
    EXPECT_EQ(install.read("current.txt"), s.current_after);
    EXPECT_EQ(install.read("bad-version.txt"), s.bad_after);
    Strings expected;
    // The root is filled in here because each test gets a fresh temporary folder.
    for (const auto& line : s.messages) expected.push_back(texts::fill(line, {{"root", install.root().string()}}));
    EXPECT_EQ(messages, expected);
}

// As the cases show: an exit 0 ends the loop with 0; three fast crashes in a row roll back to the
// newest older numbered version that has an agent and is not named in bad-version.txt; five fast
// exits in a row give up with the last code; a long run restarts both counts; a run rolls back at
// most once; code 2 counts towards five but not towards rollback; a missing current folder rolls
// back at once; a missing current.txt looks for dev.
const Scenario SCENARIOS[] = {
    {.name = "NewVersionCrashingOnStartRollsBackToNewestOlder",
     .versions = {{"0.8.0"}, {"0.9.0"}, {"0.9.5", {}, false}, {"0.10.0", crashes(9)}, {"0.11.0"}},
     .current = "0.10.0",
     .starts = concat(times(3, "0.10.0"), {"0.9.0"}),
     .code = 0,
     .current_after = "0.9.0",
     .bad_after = "0.10.0",
     .messages = {rolled_back("0.10.0", "0.9.0")}},
    {.name = "OnlyVersionStopsAfterFiveCrashesWithItsCode",
     .versions = {{"1.0.0", crashes(9, 3)}},
     .current = "1.0.0\n",
     .starts = times(5, "1.0.0"),
     .code = 3,
     .current_after = "1.0.0\n",
     .messages = {giving_up(5)}},
    {.name = "LongRunsStartTheCountsAgain",
     // Without the reset the fifth crash would give up and the third fast one roll back.
     .versions = {{"0.9.0"},
                  {"1.0.0",
                   {{1}, {1}, {1, LONG_RUN_SECONDS}, {1}, {1}, {1, LONG_RUN_SECONDS}, {1}, {1}, {0}}}},
     .current = "1.0.0",
     .starts = times(9, "1.0.0"),
     .code = 0,
     .current_after = "1.0.0"},
    {.name = "DeletedVersionFolderRollsBackAtOnce",
     .versions = {{"0.9.0"}},
     .current = "0.10.0",
     .starts = {"0.9.0"},
     .code = 0,
     .current_after = "0.9.0",
     .bad_after = "0.10.0",
     .messages = {rolled_back("0.10.0", "0.9.0")}},
    {.name = "MissingExecutableWithNothingOlderExitsOne",
     .versions = {{"0.9.0", {}, false}, {"1.0.0"}},
     .current = "0.9.0",
     .starts = {},
     .code = 1,
     .current_after = "0.9.0",
     .messages = {not_found("0.9.0")}},
    {.name = "MissingCurrentFileLooksForDev",
     .versions = {{"0.9.0"}},
     .starts = {},
     .code = 1,
     .messages = {not_found("dev")}},
    {.name = "DevFolderRunsWhenCurrentFileIsEmpty",
     .versions = {{"dev", crashes(1)}},
     .current = " \n",
     .starts = {"dev", "dev"},
     .code = 0,
     .current_after = " \n"},
    {.name = "VersionAlreadyMarkedBadIsNoCandidate",
     .versions = {{"0.8.0"}, {"0.9.0"}, {"0.10.0", crashes(9)}},
     .current = "0.10.0",
     .bad = "0.9.0\n",
     .starts = concat(times(3, "0.10.0"), {"0.8.0"}),
     .code = 0,
     .current_after = "0.8.0",
     .bad_after = "0.10.0",
     .messages = {rolled_back("0.10.0", "0.8.0")}},
    {.name = "AtMostOneRollbackPerRun",
     .versions = {{"0.8.0"}, {"0.9.0", crashes(9, 4)}, {"0.10.0", crashes(9)}},
     .current = "0.10.0",
     .starts = concat(times(3, "0.10.0"), times(5, "0.9.0")),
     .code = 4,
     .current_after = "0.9.0",
     .bad_after = "0.10.0",
     .messages = {rolled_back("0.10.0", "0.9.0"), giving_up(5)}},
    {.name = "MissingExecutableAfterRollbackExitsOne",
     .versions = {{"0.8.0"}, {"0.9.0", {{1, 0, "0.9.9"}}}, {"0.10.0", crashes(9)}},
     .current = "0.10.0",
     .starts = concat(times(3, "0.10.0"), {"0.9.0"}),
     .code = 1,
     .current_after = "0.9.9",
     .bad_after = "0.10.0",
     .messages = {rolled_back("0.10.0", "0.9.0"), not_found("0.9.9")}},
    {.name = "NotSetUpCountsTowardsFiveButNeverRollsBack",
     // Five fast exits, three of them "not set up": only two crashes on start.
     .versions = {{"0.9.0"}, {"0.10.0", {{2}, {1}, {2}, {1}, {2}}}},
     .current = "0.10.0",
     .starts = times(5, "0.10.0"),
     .code = 2,
     .current_after = "0.10.0",
     .messages = {giving_up(5)}},
    {.name = "RestartStartsTheVersionCurrentFileNamesNow",
     // The restart also starts both counts again: without that the new version's first
     // crash would be the third in a row and roll back.
     .versions = {{"0.1.0", {{1}, {1}, {42, 0, "0.2.0"}}}, {"0.2.0", {{1}, {1}, {0}}}},
     .current = "0.1.0",
     .starts = concat(times(3, "0.1.0"), times(3, "0.2.0")),
     .code = 0,
     .current_after = "0.2.0"},
};

// The generator names each instance after its scenario, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, LauncherLoop, ::testing::ValuesIn(SCENARIOS),
                         [](const auto& info) { return info.param.name; });

// Unset LUMAR_HOME, LUMAR_MEDIAMTX and LUMAR_FFMPEG default to data, bin/mediamtx and bin/ffmpeg
// under the root, while set ones pass through unchanged, spaces included; the agent runs in the
// root, and other variables such as LUMAR_TEST_MARK reach it.
TEST(LauncherEnvironment, AgentGetsRootAsFolderNoArgumentsAndDefaultsOnlyWhereUnset) {
    struct Case {
        Strings env;
        std::string home, mediamtx, ffmpeg;  // "{root}" stands for the install root
    };
    const Case cases[] = {
        {{"PATH=/usr/bin:/bin", "LUMAR_TEST_MARK=kept"},
         "{root}/data",
         "{root}/bin/mediamtx",
         "{root}/bin/ffmpeg"},
        {{"PATH=/usr/bin:/bin", "LUMAR_HOME=/srv/church home", "LUMAR_TEST_MARK=kept", "LUMAR_FFMPEG=/usr/bin/ffmpeg"},
         "/srv/church home",
         "{root}/bin/mediamtx",
         "/usr/bin/ffmpeg"},
    };
    for (const auto& c : cases) {
        FakeInstall install;
        install.add({"1.0.0", {{0}}});
        install.write("current.txt", "1.0.0");
        auto [code, messages] = run_launcher(install, c.env);
        ASSERT_EQ(code, 0);
        auto starts = install.starts();
        ASSERT_EQ(starts.size(), 1u);
        auto expand = [&](const std::string& text) { return texts::fill(text, {{"root", install.root().string()}}); };
        EXPECT_EQ(starts[0].home, expand(c.home));
        EXPECT_EQ(starts[0].mediamtx, expand(c.mediamtx));
        EXPECT_EQ(starts[0].ffmpeg, expand(c.ffmpeg));
        EXPECT_EQ(starts[0].cwd, install.root().string());
        // args records "$#", so "0" means the agent got no arguments.
        EXPECT_EQ(starts[0].args, "0");
        EXPECT_EQ(starts[0].mark, "kept");
        EXPECT_TRUE(messages.empty());
    }
}

// The first run crashes and the second exits 0, so one 400 ms pause lies between the two starts
// and the whole run takes at least that long.
TEST(LauncherLoop, CrashesArePausedBetweenStarts) {
    FakeInstall install;
    install.add({"1.0.0", {{1}, {0}}});
    install.write("current.txt", "1.0.0");
    std::ostringstream messages;
    Config config = quick_config();
    config.retry_pause = 400ms;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Launcher(install.root(), {"PATH=/usr/bin:/bin"}, config, messages).run(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_EQ(install.started_versions(), times(2, "1.0.0"));
}

}  // namespace
}  // namespace lumar::launcher
