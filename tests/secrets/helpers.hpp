// Small helpers shared by the secrets tests: published vector files, hex, and running
// Python's cryptography package as an independent implementation.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumar::secrets::testing {

// The parsed JSON of tests/data/<relative>.
nlohmann::json load_vectors(const std::string& relative);

std::string unhex(std::string_view hex);


// Runs a program with a time limit and returns its standard output (standard error is
// dropped). A program still running at the limit is killed by its id; the test fails
// unless it exited with 0.
std::string run_program(const std::vector<std::string>& argv, std::chrono::seconds limit);

// Runs `/usr/bin/python3 -c script arg...` and returns its standard output; fails the test
// when the program exits with an error. Arguments never carry anything but test data.
std::string python(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace lumar::secrets::testing
