/*
 * Implements the request checks. single_header gives a header's value only when it appears exactly
 * once, and admitted combines the host check, the secret and, for POST, the origin checks.
 */
#include "agent/local/request_gate.hpp"

#include <string>

#include "agent/secrets/crypto.hpp"

namespace lumar::local {

namespace {

// The header's only value, or nothing when it is missing or repeated.
const std::string* single_header(const httplib::Request& request, const char* name) {
    // No copy or two or more copies give null, and the callers then refuse.
    if (request.get_header_value_count(name) != 1) return nullptr;
    return &request.headers.find(name)->second;
}

}  // namespace

bool host_allowed(const httplib::Request& request) {
    const std::string* host = single_header(request, "Host");
    if (!host) return false;
    // Everything before the first colon; e.g. localhost:8080 gives localhost, while a bracketed
    // IPv6 address never matches.
    std::string_view name = std::string_view(*host).substr(0, host->find(':'));
    return name == "127.0.0.1" || name == "localhost";
}

bool sent_by_page(const httplib::Request& request) {
    if (request.has_header("Origin")) {
        const std::string* origin = single_header(request, "Origin");
        const std::string* host = single_header(request, "Host");
        if (!origin || !host || *origin != "http://" + *host) return false;
    }
    if (request.has_header("Sec-Fetch-Site")) {
        const std::string* site = single_header(request, "Sec-Fetch-Site");
        if (!site || *site != "same-origin") return false;
    }
    return true;
}

bool secret_matches(std::string_view given, std::string_view secret) {
    // An empty secret fails before any comparison.
    return !secret.empty() && secrets::equal_bytes(given, secret);
}

bool admitted(const httplib::Request& request, std::string_view secret) {
    if (!host_allowed(request)) return false;
    // GET carries the secret in the k query parameter; methods other than GET and POST are
    // refused.
    if (request.method == "GET") return secret_matches(request.get_param_value("k"), secret);
    if (request.method != "POST") return false;
    const std::string* key = single_header(request, KEY_HEADER);
    return key && secret_matches(*key, secret) && sent_by_page(request);
}

}  // namespace lumar::local
