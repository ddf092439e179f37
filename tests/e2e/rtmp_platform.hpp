// A "platform" for end-to-end tests: Debian's nginx with its RTMP module on a loopback
// port, recording every stream published to "app" as rec/KEY.flv and refusing every
// publisher of "closed". Started by the constructor (which waits until it listens),
// stopped by its process id when destroyed. Test thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/e2e/child.hpp"

namespace lumar::testing {

class RtmpPlatform {
public:
    // `dir` is a fresh folder of its own; false from listening() when nginx did not come up.
    RtmpPlatform(const std::filesystem::path& dir, uint16_t port);

    bool listening() const;
    uint16_t port() const { return port_; }
    // "rtmp://127.0.0.1:{port}/app", where streams are taken and recorded.
    std::string url() const;
    std::filesystem::path recording(const std::string& key) const { return dir_ / "rec" / (key + ".flv"); }
    std::string error_log() const;

private:
    std::filesystem::path dir_;
    uint16_t port_;
    std::unique_ptr<Child> nginx_;
};

// True when something accepts connections on that loopback port.
bool port_open(uint16_t port);

}  // namespace lumar::testing
