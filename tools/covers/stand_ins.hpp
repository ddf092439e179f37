// Stand-ins for pictures the image service would return, for looking at layouts without
// the service: a soft studio background with a sharp, detailed "person" on one side.
// Any thread.
#pragma once

#include <vips/vips8>

namespace lumar::covers::tools {

// A W x H RGB picture: soft gradient and glow, and a sharp textured figure on the left
// or the right third.
vips::VImage studio_background(bool person_left);

}  // namespace lumar::covers::tools
