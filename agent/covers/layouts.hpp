// Where the title and subtitle go: the three template layouts, the four layouts over a
// generated background, and finding which side of a generated picture the person is on.
// Pure drawing on a canvas the caller owns; any thread.
#pragma once

#include <array>
#include <string_view>

#include "agent/covers/backgrounds.hpp"
#include "agent/covers/raster.hpp"
#include "agent/covers/typeset.hpp"

namespace lumar::covers {

// Sets the title in capitals and the subtitle over a template background. Here and below,
// characters the faces lack (emoji) are left out rather than drawn as boxes.
void set_template_text(const Surface& canvas, const Fonts& fonts, TemplateLayout layout, std::string_view title,
                       std::string_view subtitle);

enum class StyleLayout { banner, serif, gradient, plain };

// Edge energy of 192 bands of 10 columns each: a sharp person stands out against a soft
// generated background.
using ColumnEnergy = std::array<double, 192>;
ColumnEnergy column_energy(const Surface& canvas);
bool person_on_left(const ColumnEnergy& energy);
// How wide the text may run on its side before it reaches the person.
int text_limit(const ColumnEnergy& energy, bool text_left, int margin);

// Darkens the generated background for the layout and sets the text; the text of the
// banner and serif layouts goes to the side away from the person.
void set_generated_text(const Surface& canvas, const Fonts& fonts, StyleLayout layout, std::string_view title,
                        std::string_view subtitle);

}  // namespace lumar::covers
