// Text forms of bytes: standard and URL-safe base64, the lenient base64 reading that
// sealed pages and stored keys rely on, RFC 4648 base32 and lower-case hex.
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumar::secrets {

// Standard alphabet with padding.
std::string b64encode(std::string_view bytes);
// URL-safe alphabet ("-" and "_") with padding.
std::string b64url_encode(std::string_view bytes);

// Lenient reading: surrounding blanks trimmed, the URL-safe alphabet read as the
// standard one, padding optional; any other character gives nullopt.
std::optional<std::string> b64decode(std::string_view text);

// RFC 4648 base32 without padding.
std::string b32encode(std::string_view bytes);
// RFC 4648 base32 with its padding to a multiple of eight characters; else nullopt.
std::optional<std::string> b32decode(std::string_view text);

std::string hex(std::string_view bytes);

}  // namespace lumar::secrets
