/*
 * Builds finished covers. template_cover looks up the chosen design and palette, paints its
 * background and sets the text in the design's layout. generated_cover sharpens the supplied
 * picture and sets the text over it in the style's layout.
 */
#include "agent/covers/compose.hpp"

#include "agent/covers/pictures.hpp"

namespace lumar::covers {

Surface template_cover(const Fonts& fonts, const DesignChoice& choice, std::string_view title,
                       std::string_view subtitle) {
    // at() throws std::out_of_range for a choice outside the set or its palettes.
    const Design& design = free_set().at(choice.design);
    Surface canvas = draw_background(design.background, design.palettes.at(choice.palette));
    set_template_text(canvas, fonts, design.layout, title, subtitle);
    return canvas;
}

Surface generated_cover(const Fonts& fonts, const vips::VImage& framed, StyleLayout layout,
                        std::string_view title, std::string_view subtitle) {
    Surface canvas = from_vips(sharpened(framed));
    set_generated_text(canvas, fonts, layout, title, subtitle);
    return canvas;
}

}  // namespace lumar::covers
