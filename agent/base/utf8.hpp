// UTF-8 helpers. Telegram and the platforms count limits in code points, and cutting
// a text must never split a character. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumar::utf8 {

// Number of code points; each invalid byte counts as one.
std::size_t count(std::string_view text);

// The first `limit` code points of the text, never ending inside a character.
std::string cut(std::string_view text, std::size_t limit);

// True when the text is well-formed UTF-8.
bool valid(std::string_view text);

// The text with every undecodable byte sequence replaced by U+FFFD.
std::string repair(std::string_view text);

}  // namespace lumar::utf8
