// The cover timing program's command line: help and a run count it cannot read end with
// the usage, never with an uncaught exception. Only the cases that stop before timing run.
#include <gtest/gtest.h>

#include "agent/os/process.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::covers {
namespace {

TEST(CoverBench, HelpAndUnreadableRunCountsEndWithTheUsage) {
    const std::string bench = testing::built_program("cover_bench").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        bool usage_on_out;
    };
    const Case cases[] = {
        {{"--help"}, 0, true}, {{"-h"}, 0, true},   {{"many"}, 2, false},
        {{"5x"}, 2, false},    {{"0"}, 2, false},   {{"99999999999"}, 2, false},
        {{"3", "fonts", "more"}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv{bench};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = os::run({.argv = argv}, std::chrono::seconds(20));
        EXPECT_EQ(result.exit_code, c.code);
        EXPECT_EQ(result.out.find("usage: cover_bench") != std::string::npos, c.usage_on_out) << result.out;
    }
}

}  // namespace
}  // namespace lumar::covers
