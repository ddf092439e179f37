/*
 * Picks and paints the template backgrounds. free_set holds four designs, each pairing a
 * background kind with a text layout and several palettes. choose_design hashes the title to
 * choose a design and a palette within it, and draw_background dispatches to one painter per kind.
 * Each painter builds a fresh canvas from gradients, blurred masks laid in a colour and vignettes,
 * and reads its colours from the palette by index. A palette therefore must be as long as its
 * painter expects.
 */
#include "agent/covers/backgrounds.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "agent/covers/letters.hpp"

namespace lumar::covers {

const std::vector<Design>& free_set() {
    // choose_design takes the design index modulo 4, so this list must keep exactly four entries
    // in this order. Each palette must hold the colours its painter reads: two for beam and
    // poster, four for mesh, and at least one for stained.
    static const std::vector<Design> SET = {
        {Background::beam,
         TemplateLayout::plate,
         {{{26, 30, 42}, {10, 12, 18}}, {{44, 30, 26}, {12, 10, 14}}, {{22, 34, 44}, {8, 12, 16}}}},
        {Background::mesh,
         TemplateLayout::line,
         {{{30, 22, 34}, {150, 74, 44}, {196, 130, 60}, {74, 40, 70}},
          {{14, 22, 40}, {32, 78, 140}, {46, 130, 150}, {80, 46, 130}},
          {{18, 28, 24}, {44, 108, 82}, {150, 160, 70}, {30, 60, 78}},
          {{28, 18, 30}, {110, 46, 96}, {168, 72, 96}, {52, 34, 84}}}},
        {Background::poster,
         TemplateLayout::center,
         {{{36, 20, 24}, {10, 8, 12}}, {{20, 26, 40}, {8, 9, 14}}, {{24, 32, 28}, {8, 12, 11}}}},
        {Background::stained,
         TemplateLayout::center,
         {{{176, 58, 60}, {46, 86, 158}, {206, 152, 52}, {52, 120, 102}, {118, 62, 140}, {192, 96, 48}},
          {{64, 108, 176}, {46, 140, 150}, {120, 168, 200}, {40, 76, 132}, {86, 118, 186}, {52, 96, 120}},
          {{196, 128, 44}, {176, 76, 52}, {206, 168, 72}, {140, 72, 40}, {188, 104, 60}, {150, 110, 48}}}},
    };
    return SET;
}

DesignChoice choose_design(std::string_view title) {
    // Trimming and lower-casing first gives titles that differ only in surrounding space or letter
    // case the same design.
    const std::string key = lower(trim_unicode(title));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    // Example: a first byte of 201 gives design 1 (mesh), and a second byte of 14 with mesh's four
    // palettes gives palette 2.
    const int design = digest[0] % 4;
    return {design, static_cast<int>(digest[1] % free_set()[design].palettes.size())};
}

namespace {

// A blurred shape of grey `level` in a fresh mask.
Surface soft_shape(double level, double radius, const std::function<void(cairo_t*)>& shape) {
    return soft_mask(radius, [&](cairo_t* cr) {
        shape(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, level / 255.0);
        cairo_fill(cr);
    });
}

Surface beam(const std::vector<Rgb>& c) {
    Surface canvas = new_canvas();
    vertical_gradient(canvas, c[0], c[1]);
    Surface mask = soft_mask(70, [](cairo_t* cr) {
        // SOURCE replaces instead of blending, so where rays overlap the later, fainter ray's
        // alpha wins rather than adding up.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // Seven rays come from one point at (-120, -80). They fan from 34° to 61° in 4.5° steps,
        // widen from 60 to 144 and fade from alpha 52/255 to 28/255.
        for (int i = 0; i < 7; ++i) {
            const double a = (34 + 4.5 * i) * M_PI / 180;
            cairo_move_to(cr, -120, -80);
            cairo_line_to(cr, std::cos(a) * 1.9 * W, std::sin(a) * 1.9 * W);
            cairo_set_line_width(cr, 60 + 14 * i);
            cairo_set_source_rgba(cr, 0, 0, 0, (52 - 4 * i) / 255.0);
            cairo_stroke(cr);
        }
    });
    lay(canvas, {255, 226, 170}, mask);
    vignette(canvas, 0.55);
    return canvas;
}

Surface mesh(const std::vector<Rgb>& c) {
    struct Blob {
        double x, y, r;
        Rgb colour;
    };
    // c[3] is read and c[1] is used twice, so a mesh palette needs at least four colours.
    const Blob blobs[] = {{0.18 * W, 0.2 * H, 760, c[1]},
                          {0.82 * W, 0.28 * H, 700, c[2]},
                          {0.35 * W, 0.85 * H, 820, c[3]},
                          {0.92 * W, 0.86 * H, 600, c[1]}};
    Surface canvas = soft_canvas(190, [&](cairo_t* cr) {
        set_source(cr, c[0]);
        cairo_paint(cr);
        for (const Blob& b : blobs) {
            cairo_arc(cr, b.x, b.y, b.r, 0, 2 * M_PI);
            set_source(cr, b.colour, 170 / 255.0);
            cairo_fill(cr);
        }
    });
    side_darken(canvas, true, 0.5);
    return canvas;
}

Surface poster(const std::vector<Rgb>& c) {
    Surface canvas = new_canvas();
    vertical_gradient(canvas, c[0], c[1]);
    Surface glow = soft_shape(96, 240, [](cairo_t* cr) {
        ellipse_path(cr, W / 2.0 - 780, H / 2.0 - 460, W / 2.0 + 780, H / 2.0 + 460);
    });
    // Each channel of the top colour is lifted by 78 and capped at 255, so {36, 20, 24} becomes
    // {114, 98, 102}.
    const Rgb light{std::min(c[0].r + 78, 255), std::min(c[0].g + 78, 255), std::min(c[0].b + 78, 255)};
    lay(canvas, light, glow);
    vignette(canvas, 0.5);
    return canvas;
}

Surface stained(const std::vector<Rgb>& c) {
    Surface canvas = new_canvas();
    fill(canvas, {10, 12, 18});
    Surface light = soft_shape(210, 220, [](cairo_t* cr) {
        ellipse_path(cr, W / 2.0 - 620, -520, W / 2.0 + 620, 520);
    });
    lay(canvas, {255, 232, 186}, light);
    {
        Pen cr(canvas);
        // A fixed seed keeps the pane pattern the same on every run and every computer.
        std::mt19937 random(21);
        std::size_t next = 0;
        for (int x = -260; x < W + 300;) {
            // Pane widths run from 260 to 420, because random() % 161 adds 0 to 160.
            const int w = 260 + static_cast<int>(random() % 161);
            // Panes lean away from W/2. A pane centred on W/2 has no skew, and one whose middle
            // lies 1000 past W/2 moves its bottom edge 220 further out.
            const int skew = static_cast<int>((x + w / 2.0 - W / 2.0) * 0.22);
            cairo_move_to(cr, x, 0);
            cairo_line_to(cr, x + w, 0);
            cairo_line_to(cr, x + w + skew, H);
            cairo_line_to(cr, x + skew, H);
            cairo_close_path(cr);
            // Colours cycle through the palette in order, so a palette of any non-zero length
            // works.
            set_source(cr, c[next++ % c.size()], 92 / 255.0);
            cairo_fill(cr);
            // A dark lead line runs along each pane's left edge with the same slant as the pane.
            cairo_move_to(cr, x, 0);
            cairo_line_to(cr, x + skew, H);
            cairo_set_line_width(cr, 11);
            set_source(cr, {6, 7, 11}, 235 / 255.0);
            cairo_stroke(cr);
            x += w;
        }
        // Two cross leads sit at 0.34 H and 0.68 H, each rising 40 from left to right.
        for (int y : {static_cast<int>(0.34 * H), static_cast<int>(0.68 * H)}) {
            cairo_move_to(cr, -50, y);
            cairo_line_to(cr, W + 50, y - 40);
            cairo_set_line_width(cr, 11);
            set_source(cr, {6, 7, 11}, 215 / 255.0);
            cairo_stroke(cr);
        }
    }
    blur(canvas, 2);
    vignette(canvas, 0.62);
    // A dark blurred band spans 0.3 H to 0.7 H across the full width.
    Surface band = soft_shape(225, 90, [](cairo_t* cr) { cairo_rectangle(cr, 0, 0.3 * H, W, 0.4 * H); });
    lay(canvas, {8, 9, 14}, band);
    return canvas;
}

}  // namespace

Surface draw_background(Background kind, const std::vector<Rgb>& palette) {
    switch (kind) {
        case Background::beam: return beam(palette);
        case Background::mesh: return mesh(palette);
        case Background::poster: return poster(palette);
        case Background::stained: return stained(palette);
    }
    // Reached only for a value outside the four enumerators, such as one produced by a cast.
    throw std::logic_error("unknown background");
}

}  // namespace lumar::covers
