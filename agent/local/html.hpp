// Safe pieces of HTML. Everything the page shows comes from the agent's state (church
// names, titles, error texts, addresses), so it goes through escape(); data for the page's
// script goes through script_json() into a JSON block, never into script text.
// Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumar::local::html {

// The text with & < > " ' as character references, fit for element content and quoted
// attribute values; broken UTF-8 becomes U+FFFD.
std::string escape(std::string_view text);

// The value as JSON for a <script type="application/json"> block: < > & are written as
// \u escapes so that no "</script>" or "<!--" can close or bend the block.
std::string script_json(const nlohmann::json& value);

// The value as JSON text for an answer: UTF-8 with non-ASCII characters as they are,
// broken UTF-8 replaced rather than thrown on.
std::string json_text(const nlohmann::json& value);

}  // namespace lumar::local::html
