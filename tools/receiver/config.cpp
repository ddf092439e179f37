/*
 * Turns the receiver's YAML text into a ReceiverConfig and refuses anything it does not recognise.
 * parse_yaml builds the node tree. Each helper here checks one node's shape and converts it,
 * throwing ConfigError prefixed with the node's line number at the first problem. Unknown keys at
 * every level fail rather than being skipped. load_config only reads the file and hands its text
 * to parse_config.
 */
#include "tools/receiver/config.hpp"

#include "tools/receiver/yaml_lite.hpp"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace lumar::tools {
namespace {

using Type = YamlNode::Type;

[[noreturn]] void fail(const YamlNode& n, const std::string& what) {
    throw ConfigError("line " + std::to_string(n.line) + ": " + what);
}

// A missing value (NONE) reads as empty text, so a key with no value yields ""; maps and lists are
// refused.
std::string text(const YamlNode& n, const std::string& key) {
    if (n.type == Type::NONE) return "";
    if (n.type != Type::SCALAR) fail(n, key + " must be a single value");
    return n.scalar;
}

// Only unquoted yes, no, true or false are accepted. A quoted "yes" or a missing value fails.
bool flag(const YamlNode& n, const std::string& key) {
    if (n.type == Type::SCALAR && !n.quoted) {
        if (n.scalar == "yes" || n.scalar == "true") return true;
        if (n.scalar == "no" || n.scalar == "false") return false;
    }
    fail(n, key + " must be yes or no");
}

ListenAddress address(const YamlNode& n, const std::string& key) {
    std::string value = text(n, key);
    size_t colon = value.rfind(':');
    if (colon == std::string::npos) fail(n, key + " must be host:port");
    ListenAddress a;
    a.host = value.substr(0, colon);
    if (a.host.empty()) a.host = "0.0.0.0";
    if (!parse_ipv4(a.host)) fail(n, key + " must name an IPv4 address");
    std::string_view port(value.data() + colon + 1, value.size() - colon - 1);
    unsigned p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) fail(n, key + ": bad port");
    a.port = uint16_t(p);
    return a;
}

Cidr cidr(const YamlNode& n) {
    std::string value = text(n, "ips");
    size_t slash = value.find('/');
    // Without "/bits" the range is the single address, /32.
    unsigned bits = 32;
    std::string host = value.substr(0, slash);
    if (slash != std::string::npos) {
        std::string_view b(value.data() + slash + 1, value.size() - slash - 1);
        auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
        if (ec != std::errc() || end != b.data() + b.size() || bits > 32) fail(n, "bad address range " + value);
    }
    auto ip = parse_ipv4(host);
    if (!ip) fail(n, "bad address range " + value);
    // Shifting a 32-bit value by 32 is undefined, so /0 gets mask 0 separately. /24 gives
    // 0xFFFFFF00.
    uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    if ((*ip & mask) != *ip) fail(n, "address range has host bits set: " + value);
    return Cidr{*ip, mask};
}

InternalUser user(const YamlNode& n) {
    if (n.type != Type::MAP) fail(n, "a user must be a map");
    // Action names are checked against this set; permission paths are taken as free text.
    static const std::set<std::string> ACTIONS = {"publish", "read", "playback", "api", "metrics", "pprof"};
    InternalUser u;
    for (const auto& [key, value] : n.map) {
        if (key == "user") {
            u.user = text(value, key);
        } else if (key == "pass") {
            u.pass = text(value, key);
        } else if (key == "ips") {
            if (value.type != Type::SEQ) fail(value, "ips must be a list");
            for (const auto& item : value.seq) u.ips.push_back(cidr(item));
        } else if (key == "permissions") {
            if (value.type != Type::SEQ) fail(value, "permissions must be a list");
            for (const auto& item : value.seq) {
                if (item.type != Type::MAP) fail(item, "a permission must be a map");
                Permission p;
                for (const auto& [pk, pv] : item.map) {
                    if (pk == "action")
                        p.action = text(pv, pk);
                    else if (pk == "path")
                        p.path = text(pv, pk);
                    else
                        fail(pv, "unknown permission key " + pk);
                }
                // An absent action leaves empty text, which is not in the set, so it fails here
                // too.
                if (!ACTIONS.count(p.action)) fail(item, "unknown action " + p.action);
                u.permissions.push_back(std::move(p));
            }
        } else {
            fail(value, "unknown user key " + key);
        }
    }
    // A name is required; the password may be empty.
    if (u.user.empty()) fail(n, "a user needs a name");
    return u;
}

PathConfig path_config(const std::string& name, const YamlNode& n) {
    PathConfig p;
    p.name = name;
    // A path listed with no body, as in "live:", keeps every setting at its default.
    if (n.type == Type::NONE) return p;
    if (n.type != Type::MAP) fail(n, "path " + name + " must be a map");
    for (const auto& [key, value] : n.map) {
        if (key == "record")
            p.record = flag(value, key);
        else if (key == "recordPath")
            p.record_path = text(value, key);
        else if (key == "recordFormat")
            p.record_format = text(value, key);
        else if (key == "recordSegmentDuration")
            p.record_segment_duration = text(value, key);
        else if (key == "recordDeleteAfter")
            p.record_delete_after = text(value, key);
        else if (key == "srtPublishPassphrase")
            p.srt_publish_passphrase = text(value, key);
        else
            fail(value, "unknown path key " + key);
    }
    return p;
}

}  // namespace

// Linear search that returns the first entry with that name, or nullptr when there is none.
const PathConfig* ReceiverConfig::path(std::string_view name) const {
    for (const auto& p : paths)
        if (p.name == name) return &p;
    return nullptr;
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
    uint32_t out = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        size_t used = size_t(end - s.data());
        if (ec != std::errc() || used == 0 || used > 3 || v > 255) return std::nullopt;
        out = (out << 8) | v;
        s.remove_prefix(used);
        if (part < 3) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
    }
    if (!s.empty()) return std::nullopt;
    return out;
}

ReceiverConfig parse_config(std::string_view source) {
    YamlNode root;
    try {
        root = parse_yaml(source);
    } catch (const YamlError& e) {
        throw ConfigError(e.what());
    }
    if (root.type != Type::MAP) throw ConfigError("the configuration must be a map of keys");
    // Listener switches this program does not serve are still accepted as yes/no values. main
    // warns about any that are switched on.
    static const std::set<std::string> OTHER = {"rtsp", "hls", "webrtc", "moq", "playback", "metrics", "pprof"};
    ReceiverConfig c;
    for (const auto& [key, value] : root.map) {
        if (key == "logLevel")
            c.log_level = text(value, key);
        else if (key == "api")
            c.api = flag(value, key);
        else if (key == "apiAddress")
            c.api_address = address(value, key);
        else if (key == "rtmp")
            c.rtmp = flag(value, key);
        else if (key == "rtmpAddress")
            c.rtmp_address = address(value, key);
        else if (key == "srt")
            c.srt = flag(value, key);
        else if (key == "srtAddress")
            c.srt_address = address(value, key);
        else if (OTHER.count(key))
            c.other_listeners[key] = flag(value, key);
        else if (key == "authMethod") {
            // Only "internal" is accepted, and the key changes nothing else.
            if (text(value, key) != "internal") fail(value, "only authMethod internal is served");
        } else if (key == "authInternalUsers") {
            if (value.type != Type::SEQ) fail(value, "authInternalUsers must be a list");
            // emplace makes users present even for an empty list, which keeps it distinct from
            // leaving the key out.
            c.users.emplace();
            for (const auto& item : value.seq) c.users->push_back(user(item));
        } else if (key == "paths") {
            // "paths:" with no value adds no paths.
            if (value.type == Type::NONE) continue;
            if (value.type != Type::MAP) fail(value, "paths must be a map");
            for (const auto& [name, body] : value.map) c.paths.push_back(path_config(name, body));
        } else {
            fail(value, "unknown key " + key);
        }
    }
    return c;
}

ReceiverConfig load_config(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file or a directory gets a clear "no configuration file" error rather than an open
    // failure.
    if (!std::filesystem::is_regular_file(file, ec)) throw ConfigError("no configuration file at " + file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ConfigError("cannot open " + file.string());
    std::ostringstream data;
    // The whole file is read in binary mode, so its bytes reach the parser unchanged.
    data << in.rdbuf();
    if (in.bad()) throw ConfigError("cannot read " + file.string());
    return parse_config(data.str());
}

}  // namespace lumar::tools
