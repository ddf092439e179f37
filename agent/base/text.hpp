// Plain text helpers used across subsystems. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumar::text {

// Removes ASCII white space (and no other characters) from both ends.
std::string_view trim(std::string_view s);

// Removes Unicode white space from both ends: ASCII blanks and also the no-break,
// typographic and ideographic spaces that text pasted from a web page or a messenger
// brings along.
std::string_view trim_white(std::string_view s);

// True when the UTF-8 text holds a Unicode white-space character anywhere.
bool has_white(std::string_view s);

// The UTF-8 text without control characters (C0, DEL, C1) and without the Unicode line
// and paragraph separators, so that it stays on one line wherever it is written.
std::string without_controls(std::string_view s);

// ASCII letters lowered, every other byte (UTF-8 included) as it is: for names, hosts
// and keys that are compared without regard to case.
std::string ascii_lower(std::string_view s);

// Percent-encodes every byte except unreserved ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view s);

}  // namespace lumar::text
