// The four template designs drawn by formula from the title alone: which design and
// palette a title gets, and each design's background.
// Pure drawing; any thread; the returned canvas belongs to the caller.
#pragma once

#include <string_view>
#include <vector>

#include "agent/covers/raster.hpp"

namespace lumar::covers {

enum class Background { beam, mesh, poster, stained };
enum class TemplateLayout { plate, line, center };

struct Design {
    Background background;
    TemplateLayout layout;
    std::vector<std::vector<Rgb>> palettes;
};

// The template set, in its fixed order.
const std::vector<Design>& free_set();

struct DesignChoice {
    int design = 0;
    int palette = 0;
};

// SHA-256 of the title trimmed and lower-cased: design = first byte mod 4, palette =
// second byte mod that design's palette count. The same title always looks the same.
DesignChoice choose_design(std::string_view title);

Surface draw_background(Background kind, const std::vector<Rgb>& palette);

}  // namespace lumar::covers
