/*
 * Runs identify on one file with a 30-second limit and returns only its standard output,
 * unchanged.
 */
#include "tests/covers/identify.hpp"

#include <chrono>

#include "agent/os/process.hpp"

namespace lumar::covers::test {

std::string identify(const std::filesystem::path& file) {
    return os::run({.argv = {"identify", "-format", "%w %h %m %Q %[jpeg:sampling-factor]", file.string()}},
                   std::chrono::seconds(30))
        .out;
}

}  // namespace lumar::covers::test
