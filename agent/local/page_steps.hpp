// The steps page's cards: pairing, YouTube, RUTUBE, VK and OBS, each with its state key,
// and the card for the church's own image-service key. Built from the step members of the
// status map. Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumar::local {

// Steps 1 to 5 and the image-service card. `login_host` is the only host a sign-in link
// may point to.
std::string step_cards(const nlohmann::json& status, std::string_view login_host);

}  // namespace lumar::local
