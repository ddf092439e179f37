// How Telegram reads a text sent with HTML markup, as far as the fake needs it: the
// problem it would refuse the text for, and the text a person sees. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumar::testing {

// Telegram's description of why it cannot parse the markup, or nullopt when it can.
std::optional<std::string> html_problem(std::string_view text);

// The text with tags dropped and entities decoded.
std::string html_visible(std::string_view text);

}  // namespace lumar::testing
