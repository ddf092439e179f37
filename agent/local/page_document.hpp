// The settings page as one HTML document: the shell (head, inline style allowed by its
// hash, inline script under a per-response nonce, the script's JSON data block) around the
// content that page_content builds from the status map. Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "agent/local/page_content.hpp"

namespace lumar::local {

// The Content-Security-Policy sent with the page: nothing is allowed but the page's own
// style, the script carrying this nonce, requests to the page's own server, the players
// of the platforms' own hosts, and no framing of the page itself.
std::string page_policy(std::string_view nonce);

// The whole page for this status map; `nonce` marks its script.
std::string page_document(const nlohmann::json& status, std::string_view nonce, const PageFrame& frame);

}  // namespace lumar::local
