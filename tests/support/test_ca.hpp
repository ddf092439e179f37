// A throw-away certificate authority made with the openssl command at test time, with
// one server certificate for the given host names and the loopback addresses, and an
// unrelated authority's certificate for the same names. Any thread once built.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"

namespace lumar::testing {

class TestCa {
public:
    // Host names every test server may be reached as (besides localhost and loopback).
    static inline const std::vector<std::string> HOSTS = {"lumar.test", "api.lumar.test", "elsewhere.test",
                                                          "files.lumar.test"};

    explicit TestCa(const std::vector<std::string>& hosts = HOSTS);

    // One authority per test program: building keys takes a moment.
    static const TestCa& shared();

    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
    std::filesystem::path key_file() const { return dir_ / "server.key"; }
    // A certificate for the same names from an authority nobody trusts.
    std::filesystem::path rogue_cert_file() const { return dir_ / "rogue.pem"; }
    std::filesystem::path rogue_key_file() const { return dir_ / "rogue.key"; }

private:
    TempDir tmp_;
    std::filesystem::path dir_;
};

// Runs a program with arguments (no shell) and waits for it; returns its exit status.
int run_program(const std::vector<std::string>& argv);

}  // namespace lumar::testing
