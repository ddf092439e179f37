// Plain text helpers used across subsystems. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumar::text {

// Removes ASCII white space (and no other characters) from both ends.
std::string_view trim(std::string_view s);

// Percent-encodes every byte except unreserved ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view s);

}  // namespace lumar::text
