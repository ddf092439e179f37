/*
 * Decides from a ReceiverConfig's user list whether a request may act, and parses the parts of a
 * request that say who is asking: a Basic Authorization header, query strings, and an RTMP
 * application and stream name. Callers turn these into Credentials and an IPv4 number, then ask
 * allowed for an action and a path. Without a user list, every request is let through.
 */
#include "tools/receiver/access.hpp"

#include <cstdint>

namespace lumar::tools {
namespace {

// The user that stands for everyone: its password, if any, is not asked for.
constexpr std::string_view ANYONE = "any";

// Compares without stopping at the first difference, so timing tells nothing of a password.
bool same_secret(std::string_view a, std::string_view b) {
    // A length difference marks the result unequal from the start. The shorter input is padded
    // with zero bytes, so every position of the longer one is still compared.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? a[i] : 0;
        unsigned char y = i < b.size() ? b[i] : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Trailing '=' padding is dropped first. Any other byte outside the alphabet, spaces included,
// fails the whole value. Each character adds 6 bits, and a byte is emitted whenever 8 are ready,
// so 4 characters give 3 bytes and 3 characters give 2.
std::optional<std::string> base64_decode(std::string_view s) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = base64_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

bool allowed(const ReceiverConfig& config, std::string_view action, std::string_view path, const Credentials& who,
             uint32_t remote_ip) {
    if (!config.users) return true;
    // Entries are tried in order, and the first one that passes all three checks grants access. An
    // entry whose credentials match but whose address ranges or permissions do not falls through
    // to later entries, such as an "any" entry.
    for (const auto& u : *config.users) {
        bool anyone = u.user == ANYONE;
        if (!anyone && (!same_secret(u.user, who.user) || !same_secret(u.pass, who.pass))) continue;
        bool from_here = u.ips.empty();
        for (const auto& range : u.ips) from_here = from_here || range.contains(remote_ip);
        if (!from_here) continue;
        // An empty address list admits every address, and an empty permission path covers every
        // path, including the API's empty one.
        for (const auto& p : u.permissions)
            if (p.action == action && (p.path.empty() || p.path == path)) return true;
    }
    return false;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded, so "%41" becomes "A" while "%zz" and a
        // trailing '%' are kept as they are. '+' is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        std::string_view k = pair.substr(0, eq);
        // A key with no '=' yields an empty value, just like an absent key. For "a=1&b=%32" and
        // key "b", the result is "2".
        if (percent_decode(k) == key) return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return "";
}

std::optional<Credentials> basic_credentials(std::string_view header) {
    constexpr std::string_view PREFIX = "Basic ";
    // The scheme word is matched without regard to case. The password is everything after the
    // first colon, so it may itself contain colons.
    if (header.size() < PREFIX.size()) return std::nullopt;
    for (size_t i = 0; i < PREFIX.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(PREFIX[i])))
            return std::nullopt;
    auto decoded = base64_decode(header.substr(PREFIX.size()));
    if (!decoded) return std::nullopt;
    size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

PathAndQuery stream_path(std::string_view app, std::string_view name) {
    PathAndQuery out;
    // For app "/live/" and name "cam?lumar=x", the result is path "live/cam" and query "lumar=x".
    // When both parts carry a query, the two are joined with '&', and an empty part adds no slash.
    for (std::string_view part : {app, name}) {
        size_t q = part.find('?');
        std::string_view p = trim_slashes(part.substr(0, q));
        if (!p.empty()) {
            if (!out.path.empty()) out.path += '/';
            out.path += p;
        }
        if (q != std::string_view::npos && q + 1 < part.size()) {
            if (!out.query.empty()) out.query += '&';
            out.query += part.substr(q + 1);
        }
    }
    return out;
}

}  // namespace lumar::tools
