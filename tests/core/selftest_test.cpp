/*
 * Checks that run_selftest calls components in order and stops at the first that throws. It writes
 * one line with that component's name, error kind and message, and returns 3; a list that all
 * passes returns 0 and writes nothing.
 */
#include "agent/core/selftest.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "agent/base/errors.hpp"

namespace lumar::core {
namespace {

// kind() supplies the word the report prints between the component name and the message.
struct Missing : Error {
    using Error::Error;
    std::string kind() const override { return "ImportError"; }
};

TEST(SelfTest, FirstMissingComponentIsNamedAndGivesThree) {
    int checked = 0;
    std::vector<SelfTestComponent> components{
        {"a", [&] { ++checked; }},
        {"image library", [&] { ++checked; throw Missing("libvips not found"); }},
        {"c", [&] { ++checked; throw Missing("never reached"); }},
    };
    std::ostringstream err;
    EXPECT_EQ(run_selftest(components, err), 3);
    EXPECT_EQ(err.str(), "selftest: image library: ImportError: libvips not found\n");
    // Two calls show that the third component never ran after the failure.
    EXPECT_EQ(checked, 2);

    std::ostringstream quiet;
    EXPECT_EQ(run_selftest({{"a", [] {}}}, quiet), 0);
    EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace lumar::core
