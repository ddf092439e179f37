// The three platform fakes for whole-program tests, run as the program platform_stage
// (their fakes cannot share a binary with the service's fake): it binds them in the
// agent's vault, names their hosts and authority, and reports what each received.
// Test thread only; the program is stopped by its process id when this ends.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/e2e/child.hpp"

namespace lumar::testing {

class PlatformStage {
public:
    // Binds all three in the vault of `home`; `dir` is a fresh folder of its own.
    PlatformStage(const std::filesystem::path& home, const std::filesystem::path& dir);

    bool ready() const { return hosts_.is_object() && !hosts_.empty(); }
    // Host name -> loopback address: the API hosts, and each ingest host at its own
    // address (YouTube 127.0.9.1, RUTUBE 127.0.9.2, VK 127.0.9.3).
    std::map<std::string, std::string> hosts() const;
    std::filesystem::path ca_file() const;

    // What the platforms received: "titles" (platform -> title of its create call),
    // "covers" (how many took a cover), "keys" (the keys YouTube and VK issued).
    nlohmann::json seen() const;

private:
    std::filesystem::path dir_;
    std::unique_ptr<Child> program_;
    nlohmann::json hosts_;
};

}  // namespace lumar::testing
