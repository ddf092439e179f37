// What the settings page shows, built from the agent's status map: the header, the state
// card and, while the computer can be paired, the pairing card. Every value from the map
// is escaped here. Pure function, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumar::local {

// The page's body markup (everything between <body> and the page's scripts).
std::string page_content(const nlohmann::json& status);

}  // namespace lumar::local
