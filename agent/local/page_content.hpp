// What the settings page shows, built from the agent's status map: the header with the
// broadcast's chip, and the cards of the layout that fits (the steps page once paired in
// shared mode, the pairing form before that, the state card with an own bot). Every value
// from the map is escaped. Pure function, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumar::local {

// The page's body markup (everything between <body> and the page's scripts).
// What the page takes from its server: the only host a sign-in link may point to, and how
// long the server waits without a request before it stops (the script plans its polling by it).
struct PageFrame {
    std::string_view login_host;
    long long idle_seconds = 900;
    // The agent can update itself from here; without it the page shows no update card.
    bool can_update = false;
};

std::string page_content(const nlohmann::json& status, const PageFrame& frame);

}  // namespace lumar::local
