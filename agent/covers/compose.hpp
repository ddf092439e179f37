// Whole covers from their parts: a template cover from the title alone, and a cover over
// a generated background. Blocking image work for a worker thread; any thread.
// The returned canvas belongs to the caller.
#pragma once

#include <string_view>

#include "agent/covers/backgrounds.hpp"
#include "agent/covers/layouts.hpp"
#include "agent/covers/raster.hpp"
#include "agent/covers/typeset.hpp"

namespace lumar::covers {

Surface template_cover(const Fonts& fonts, const DesignChoice& choice, std::string_view title,
                       std::string_view subtitle);

// `framed` is an 8-bit RGB picture of the frame's size (load_filled with the crop at the
// centre); it is sharpened before the text goes on.
Surface generated_cover(const Fonts& fonts, const vips::VImage& framed, StyleLayout layout,
                        std::string_view title, std::string_view subtitle);

}  // namespace lumar::covers
