// The receiver stand-in's configuration, read from the file the relay writes for it
// (computer form: loopback, no users; cloud form: internal users, ips, record settings).
// Pure functions, any thread; a file it cannot fully understand is refused with the reason.
#pragma once

#include "agent/base/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::tools {

class ConfigError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "ConfigError"; }
};

struct ListenAddress {
    std::string host;  // "0.0.0.0" when the file gave a bare ":port"
    uint16_t port = 0;
};

struct Cidr {
    uint32_t network = 0;  // IPv4 in host order
    uint32_t mask = 0;
    bool contains(uint32_t address) const { return (address & mask) == network; }
};

struct Permission {
    std::string action;  // publish, read, playback, api, metrics, pprof
    std::string path;    // empty: every path
};

struct InternalUser {
    std::string user;
    std::string pass;
    std::vector<Cidr> ips;  // empty: any address
    std::vector<Permission> permissions;
};

struct PathConfig {
    std::string name;
    bool record = false;
    std::string record_path;
    std::string record_format;
    std::string record_segment_duration;
    std::string record_delete_after;
    std::string srt_publish_passphrase;
};

struct ReceiverConfig {
    std::string log_level = "info";
    bool api = false;
    ListenAddress api_address{"127.0.0.1", 9997};
    bool rtmp = true;
    ListenAddress rtmp_address{"0.0.0.0", 1935};
    bool srt = false;
    ListenAddress srt_address{"0.0.0.0", 8890};
    // Switches of listeners this stand-in does not serve; a "yes" is only warned about.
    std::map<std::string, bool> other_listeners;
    // Absent list: everyone may do everything, as on the church computer.
    std::optional<std::vector<InternalUser>> users;
    std::vector<PathConfig> paths;

    const PathConfig* path(std::string_view name) const;
};

ReceiverConfig parse_config(std::string_view text);
ReceiverConfig load_config(const std::filesystem::path& file);

// "a.b.c.d" in host order, or nothing for anything else.
std::optional<uint32_t> parse_ipv4(std::string_view text);

}  // namespace lumar::tools
