/*
 * Checks raw server values for the fixed route names and turns the accepted ones into normalised
 * JSON. check finds the name's rule and hands the value to the check for its kind. Addresses must
 * be https, or rtmp/rtmps for the ingest. They must hold no user, query or fragment and a named
 * host under that rule's root list, and they are rebuilt lowercased from the parsed parts. Host
 * lists, numbers, versions and plain texts have checks of their own. under holds the root-domain
 * rule that both addresses and host lists use.
 */
#include "agent/platforms/route_checks.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>

#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"

namespace lumar::platforms::routes {

// Each root also admits its subdomains through under, so "studio.rutube.ru" and "u.rutube.ru" pass
// under "rutube.ru".
const std::vector<std::string> RUTUBE_ROOTS = {"rutube.ru"};
const std::vector<std::string> VK_API_ROOTS = {"vk.com", "vk.ru"};
const std::vector<std::string> VK_INGEST_ROOTS = {"vkuser.net", "userapi.com", "vk-cdn.net", "mycdn.me",
                                                  "okcdn.ru",   "vkuservideo.net", "vkvideo.ru"};
const std::vector<std::string> YOUTUBE_ROOTS = {"youtube.com"};

namespace {

// MAX_ADDRESS counts UTF-8 characters, MAX_TEXT counts bytes, and MAX_NUMBER is an exclusive
// bound, so numbers run from 1 to 99999.
constexpr std::size_t MAX_ADDRESS = 500;
constexpr std::size_t MAX_HOSTS = 20;
constexpr std::size_t MAX_TEXT = 300;
constexpr long MAX_NUMBER = 100000;

// Only lowercase letters pass, so callers lowercase the host before it gets here.
bool is_label(std::string_view label) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// At least two labels of letters, digits and inner hyphens.
bool is_host_name(std::string_view host) {
    // Each dot-separated piece must be a label: "a.b" gives two labels and passes, "localhost" has
    // one and fails, and "a..b" fails on its empty middle label. A trailing dot leaves an empty
    // last label, which is why under drops one before calling this.
    std::size_t labels = 0;
    while (true) {
        auto dot = host.find('.');
        if (!is_label(host.substr(0, dot))) return false;
        ++labels;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return labels >= 2;
}

bool is_space_or_control(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// The size limit keeps from_chars within five digits, and "99999" still fails the 65535 bound. An
// empty port, as in "host:", is refused.
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value <= 65535;
}

// The address rule; the result is rebuilt as scheme://host[:port]path.
std::optional<std::string> address(const json& value, Kind kind, const std::vector<std::string>& roots) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || utf8::count(text) > MAX_ADDRESS) return std::nullopt;
    // Any byte of 0x80 or above is refused, so hosts in raw UTF-8 never reach the parser.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return is_space_or_control(c) || c >= 0x80; }))
        return std::nullopt;
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return std::nullopt;
    const auto& url = *parsed;
    if (url.has_port() && !valid_port(url.port())) return std::nullopt;
    std::string scheme = text::ascii_lower(url.scheme());
    if (kind == Kind::https && scheme != "https") return std::nullopt;
    if (kind == Kind::rtmp && scheme != "rtmp" && scheme != "rtmps") return std::nullopt;
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) return std::nullopt;
    // Only https is held to 443; an rtmp address may name any valid port.
    if (kind == Kind::https && url.has_port() && url.port() != "443") return std::nullopt;
    // IP literals are refused; only a registered name can be matched against the roots.
    if (url.host_type() != boost::urls::host_type::name) return std::nullopt;
    // A percent-encoded host keeps its "%" and then fails the label check in under.
    std::string host = text::ascii_lower(url.encoded_host());
    if (!under(host, roots)) return std::nullopt;
    if (host.ends_with('.')) host.pop_back();
    std::string rebuilt = scheme + "://" + host;
    if (url.has_port()) rebuilt += ":" + std::string(url.port());
    rebuilt += std::string(url.encoded_path());
    return rebuilt;
}

// RUTUBE_API, for one, gets call paths that begin with "/" appended in rutube.cpp, so a kept
// trailing slash would double it.
bool strips_slash(std::string_view name) {
    return name == VK_API || name == RUTUBE_API || name == RUTUBE_ORIGIN || name == RUTUBE_UPLOAD;
}

std::optional<json> check_https(std::string_view name, const json& value, const std::vector<std::string>& roots) {
    auto url = address(value, Kind::https, roots);
    if (!url) return std::nullopt;
    if (strips_slash(name))
        while (url->ends_with('/')) url->pop_back();
    if (name == RUTUBE_ORIGIN) {
        // Only scheme://host[:443] is left when the path was empty or all slashes.
        auto host_start = url->find("://") + 3;
        if (url->find('/', host_start) != std::string::npos) return std::nullopt;
    }
    return json(*url);
}

// One bad entry refuses the whole list, which must hold 1 to 20 entries. Entries are lowercased
// and kept otherwise as given, so a trailing dot and duplicates stay.
std::optional<json> check_hosts(const json& value, const std::vector<std::string>& roots) {
    if (!value.is_array() || value.empty() || value.size() > MAX_HOSTS) return std::nullopt;
    json accepted = json::array();
    for (const auto& entry : value) {
        if (!entry.is_string()) return std::nullopt;
        std::string host = text::ascii_lower(entry.get_ref<const std::string&>());
        if (!under(host, roots)) return std::nullopt;
        accepted.push_back(host);
    }
    return accepted;
}

std::optional<json> check_number(const json& value) {
    // Only JSON integers pass, so 63.0 and "63" are refused.
    if (!value.is_number_integer()) return std::nullopt;
    auto n = value.get<long long>();
    if (n <= 0 || n >= MAX_NUMBER) return std::nullopt;
    return json(n);
}

bool digits(std::string_view s, std::size_t most) {
    return !s.empty() && s.size() <= most && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Exactly one dot with 1–2 digits before it and 1–4 digits after it: "5.199" passes, while "5",
// "123.1" and "5.1.2" are refused. The value is returned unchanged.
std::optional<json> check_version(const json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    auto dot = text.find('.');
    if (dot == std::string_view::npos || !digits(text.substr(0, dot), 2) || !digits(text.substr(dot + 1), 4))
        return std::nullopt;
    return value;
}

// Printable ASCII only, from space to "~", 1 to 300 bytes; tabs and any non-ASCII byte are
// refused.
std::optional<json> check_text(const json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > MAX_TEXT) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; })) return std::nullopt;
    return value;
}

}  // namespace

const std::vector<RouteRule>& rules() {
    // A function-local static, built once on first use; its root pointers refer to the
    // namespace-level lists above.
    static const std::vector<RouteRule> RULES = {
        {RUTUBE_API, Kind::https, &RUTUBE_ROOTS},
        {RUTUBE_REFRESH, Kind::https, &RUTUBE_ROOTS},
        {RUTUBE_UPLOAD, Kind::https, &RUTUBE_ROOTS},
        {RUTUBE_ORIGIN, Kind::https, &RUTUBE_ROOTS},
        {RUTUBE_REFERER, Kind::https, &RUTUBE_ROOTS},
        {RUTUBE_USER_AGENT, Kind::text, nullptr},
        {RUTUBE_CATEGORY, Kind::number, nullptr},
        {VK_API, Kind::https, &VK_API_ROOTS},
        {VK_API_VERSION, Kind::version, nullptr},
        {VK_INGEST_HOSTS, Kind::hosts, &VK_INGEST_ROOTS},
        {YOUTUBE_INGEST, Kind::rtmp, &YOUTUBE_ROOTS},
    };
    return RULES;
}

// Linear, exact and case-sensitive match on the name; an unknown name gives null.
const RouteRule* find(std::string_view name) {
    for (const auto& rule : rules())
        if (name == rule.name) return &rule;
    return nullptr;
}

// Example: "A.Rutube.RU." is lowered and stripped to "a.rutube.ru" and ends with ".rutube.ru", so
// it passes. "evilrutube.ru" fails because the character before the root is not a dot.
bool under(std::string_view host, const std::vector<std::string>& roots) {
    std::string h = text::ascii_lower(host);
    if (h.ends_with('.')) h.pop_back();
    if (!is_host_name(h)) return false;
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return h == root || (h.size() > root.size() && h.ends_with(root) && h[h.size() - root.size() - 1] == '.');
    });
}

// Every rule of kind https, rtmp or hosts in the table carries roots, so dereferencing rule->roots
// is sound for those kinds.
std::optional<json> check(std::string_view name, const json& value) {
    const RouteRule* rule = find(name);
    if (!rule) return std::nullopt;
    switch (rule->kind) {
        case Kind::https:
            return check_https(name, value, *rule->roots);
        case Kind::rtmp: {
            auto url = address(value, Kind::rtmp, *rule->roots);
            return url ? std::optional<json>(*url) : std::nullopt;
        }
        case Kind::hosts:
            return check_hosts(value, *rule->roots);
        case Kind::number:
            return check_number(value);
        case Kind::version:
            return check_version(value);
        case Kind::text:
            return check_text(value);
    }
    // Reached only for a Kind value outside the enumerators.
    return std::nullopt;
}

}  // namespace lumar::platforms::routes
