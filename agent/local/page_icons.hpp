// The settings page's pictures as inline vector drawings, so the page needs nothing from
// outside: the logo and one icon per card (pairing, YouTube, RUTUBE, VK, OBS, the
// broadcast, the image service). Constant markup, any thread.
#pragma once

#include <string_view>

namespace lumar::local::icons {

// The logo: an ear of grain on a disc.
extern const char* const LOGO;
// The icon of a card by its id ("pair", "youtube", "rutube", "vk", "obs", "air", "image");
// a plain dot for any other.
const char* icon(std::string_view id);

}  // namespace lumar::local::icons
