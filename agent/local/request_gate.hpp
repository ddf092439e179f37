// Who the settings page answers. Any web page the person visits can send requests to
// 127.0.0.1, so a request is served only when it names the page by its own host, carries
// the page's one-time secret (in the address for GET, in a header for POST, which a foreign
// form cannot set) and, for POST, does not say it comes from another site.
// Pure functions, any thread.
#pragma once

#include <httplib.h>

#include <string_view>

namespace lumar::local {

// The header a POST carries the page's secret in.
inline constexpr const char* KEY_HEADER = "X-Lumar-Key";

// One Host header whose host part (before any ":") is 127.0.0.1 or localhost, so that a
// foreign name pointed at this computer (DNS rebinding) is not served.
bool host_allowed(const httplib::Request& request);

// Neither Origin nor Sec-Fetch-Site, where present, names anything but the page itself.
bool sent_by_page(const httplib::Request& request);

// Comparison in time independent of the given value; an empty secret matches nothing.
bool secret_matches(std::string_view given, std::string_view secret);

// All of the above for a GET or POST: the request is the page's own.
bool admitted(const httplib::Request& request, std::string_view secret);

}  // namespace lumar::local
