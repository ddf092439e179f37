/*
 * Tests the cover renderer: choose_design maps a title to a design and palette, and template_cover
 * draws one of the fixed designs. generated_cover sets text over a background such as studio()
 * builds, and save_jpeg writes the result. Checks read pixels at computed positions, count
 * matching pixels over a region on a two-pixel grid, compare whole renders with each other, and
 * compare eighth-size renders with golden PNGs. The generated-layout tests rely on studio()
 * putting a busy checkered figure on one side of a smooth gradient.
 */
#include "agent/covers/compose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "agent/covers/letters.hpp"
#include "agent/covers/pictures.hpp"
#include "tests/covers/identify.hpp"
#include "tests/covers/project_fonts.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::covers {
namespace {

using test::identify;

// A soft dark studio background with a sharp checkered "person" (never white) on one side.
vips::VImage studio(bool person_left) {
    // Needed before to_vips at the end, which may be the first libvips call in a test.
    start_vips();
    Surface canvas = new_canvas();
    vertical_gradient(canvas, {30, 36, 52}, {10, 12, 18});
    {
        Pen cr(canvas);
        // The figure is 620 px wide, either starting 140 px from the left or ending 140 px from
        // the right edge.
        const double x0 = person_left ? 140 : W - 140 - 620;
        for (int y = 300; y < H; y += 12)
            for (int x = 0; x < 620; x += 12) {
                cairo_rectangle(cr, x0 + x, y, 12, 12);
                // Cells alternate between greys 110 and 40, both below the 245 white threshold, so
                // any white counted later is text.
                const int grey = ((x + y) / 12) % 2 ? 110 : 40;
                set_source(cr, {grey, grey, grey});
                cairo_fill(cr);
            }
    }
    return to_vips(canvas);
}

// Samples every second row and column, so thresholds in the tests count about a quarter of the
// region's pixels.
int count(const Surface& canvas, int x0, int x1, const std::function<bool(Rgb)>& test) {
    int n = 0;
    for (int y = 0; y < H; y += 2)
        for (int x = x0; x < x1; x += 2) n += test(pixel(canvas, x, y));
    return n;
}

bool white(Rgb p) { return p.r >= 245 && p.g >= 245 && p.b >= 245; }
// Integer luma weights that sum to 1000, so a flat grey of 128 gives 128.
int luma(Rgb p) { return (p.r * 299 + p.g * 587 + p.b * 114) / 1000; }

// Letter case and leading or trailing whitespace, including tabs and newlines, must not change the
// choice.
TEST(Designs, SameTitleSameDesignWhateverTheCaseAndSpaces) {
    const DesignChoice a = choose_design("Благодать и истина");
    for (const char* variant : {"  БЛАГОДАТЬ И ИСТИНА ", "благодать и истина", "\tБлагодать И Истина\n"}) {
        const DesignChoice b = choose_design(variant);
        EXPECT_EQ(a.design, b.design) << variant;
        EXPECT_EQ(a.palette, b.palette) << variant;
    }
    // Pinned to SHA-256("вера") = 03 ea ...: 0x03 % 4 = 3, 0xea % 3 = 0. A change of hashing
    // would give every church's recurring titles a new look.
    EXPECT_EQ(choose_design("Вера").design, 3);
    EXPECT_EQ(choose_design("Вера").palette, 0);
    std::set<int> seen;
    // Sixty-four numbered titles must reach all four designs and only pick palettes their design
    // has.
    for (int i = 0; i < 64; ++i) {
        const DesignChoice c = choose_design("Проповедь " + std::to_string(i));
        EXPECT_LT(c.palette, static_cast<int>(free_set()[c.design].palettes.size()));
        seen.insert(c.design);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(Designs, VignetteDarkensTheEdgesAndLeavesTheMiddle) {
    const Surface flat = new_canvas();
    fill(flat, {128, 128, 128});
    vignette(flat, 0.55);
    // The ellipse reaches far past the frame, so only the corners fall into its blurred edge.
    EXPECT_NEAR(luma(pixel(flat, W / 2, H / 2)), 128, 1);
    // The middle of the left edge may darken a little but must never brighten.
    EXPECT_LE(luma(pixel(flat, 0, H / 2)), 128);
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
        EXPECT_LT(luma(pixel(flat, x, y)), 127) << x << "," << y;

    // Design 2's own background must also be darker at each corner, sampled 2 px in, than at its
    // centre.
    const Design& poster = free_set()[2];
    const Surface bg = draw_background(poster.background, poster.palettes[0]);
    const int centre = luma(pixel(bg, W / 2, H / 2));
    for (auto [x, y] : {std::pair{2, 2}, {W - 3, 2}, {2, H - 3}, {W - 3, H - 3}})
        EXPECT_LT(luma(pixel(bg, x, y)), centre) << x << "," << y;
    // The same pattern on every run.
    const Surface a = draw_background(Background::stained, free_set()[3].palettes[0]);
    // Two separate draws must match, sampled every 97 px along row 200.
    const Surface b = draw_background(Background::stained, free_set()[3].palettes[0]);
    for (int x = 0; x < W; x += 97) EXPECT_EQ(pixel(a, x, 200), pixel(b, x, 200));
}

// Painting a shape small and blurring it there is what makes the designs fast; it must
// give what painting it at full size and blurring that gives, to within a grey level.
TEST(Designs, SoftShapesPaintedSmallMatchTheFullSizeBlur) {
    // The shapes run far past the frame, the ellipse up to y -520 and the stroke out to 1.9 W, so
    // edges outside the canvas affect the blur too.
    auto shapes = [](cairo_t* cr) {
        ellipse_path(cr, W / 2.0 - 620, -520, W / 2.0 + 620, 520);
        cairo_set_source_rgba(cr, 0, 0, 0, 210 / 255.0);
        cairo_fill(cr);
        cairo_move_to(cr, -120, -80);
        cairo_line_to(cr, 1.9 * W, 1.2 * W);
        cairo_set_line_width(cr, 90);
        cairo_stroke(cr);
    };
    // Each radius compares soft_mask with painting the same shapes on a full-size mask and
    // blurring that.
    for (double radius : {70.0, 160.0, 240.0}) {
        const Surface small = soft_mask(radius, shapes);
        const Surface full = new_mask();
        {
            Pen cr(full);
            shapes(cr);
        }
        blur(full, radius);
        int worst = 0;
        for (int y = 0; y < H; y += 2)
            for (int x = 0; x < W; x += 2) worst = std::max(worst, std::abs(mask_value(small, x, y) - mask_value(full, x, y)));
        EXPECT_LE(worst, 1) << radius;
    }
}

TEST(TemplateLayouts, PlateBarAndRuleSitWhereTheDesignPutsThem) {
    const std::string title = "Как сохранить мир в сердце";
    const std::string subtitle = "Пастор Алексей Иванов";

    const Surface plate = template_cover(project_fonts(), {0, 0}, title, subtitle);
    // Recomputes the title fit with width 900 and start 118 to find where the plate's second line
    // lands.
    const TitleFit plate_fit = fit_title(project_fonts(), Face::extra_bold, upper(title), {.width = 900, .start = 118});
    ASSERT_GE(plate_fit.lines.size(), 2u);
    // Lines start at y 300 and step by the fitted size plus 26, so the red plate is probed 2 px
    // into the second line.
    const int second_y = 300 + plate_fit.size + 26;
    EXPECT_EQ(pixel(plate, 88, second_y + 2), (Rgb{214, 26, 51}));
    EXPECT_NE(pixel(plate, 88, 300 + 2), (Rgb{214, 26, 51}));  // only the second line

    const Surface line = template_cover(project_fonts(), {1, 0}, title, subtitle);
    // Three points on the gold rule under the first line, between y 268 and 275.
    EXPECT_EQ(pixel(line, 170, 271), (Rgb{214, 158, 54}));
    EXPECT_EQ(pixel(line, 110, 268), (Rgb{214, 158, 54}));
    EXPECT_EQ(pixel(line, 238, 275), (Rgb{214, 158, 54}));

    const Surface center = template_cover(project_fonts(), {2, 0}, title, subtitle);
    const TitleFit fit = fit_title(project_fonts(), Face::extra_bold, upper(title), {.width = 1500, .start = 140});
    // Lines step by size + 18 and the block is centred, then raised 50 px; end is its bottom. For
    // example, two lines of size 120 give step 138 and end = floor((1080 - 276) / 2) - 50 + 276 =
    // 628.
    const int step = fit.size + 18;
    const int end = static_cast<int>(std::floor((H - fit.lines.size() * step) / 2.0)) - 50 +
                    static_cast<int>(fit.lines.size()) * step;
    // The 200 px rule sits 31 to 32 px below the block and starts at (W - 200) / 2, so 1 px inside
    // it is gold and 3 px outside it is not.
    EXPECT_EQ(pixel(center, W / 2, end + 31), (Rgb{214, 158, 54}));
    EXPECT_EQ(pixel(center, (W - 200) / 2 + 1, end + 32), (Rgb{214, 158, 54}));
    EXPECT_NE(pixel(center, (W - 200) / 2 - 3, end + 32), (Rgb{214, 158, 54}));

    // The title is white and in the frame's upper half for the left-set layouts.
    EXPECT_GT(count(plate, 100, 1000, white), 2000);
    EXPECT_EQ(count(plate, 1100, W, white), 0);
}

TEST(TemplateLayouts, DecomposedLettersSetExactlyLikeComposedOnes) {
    // "й" and "ё" typed as a letter plus a combining mark, in a spaced-out subtitle too.
    const Surface typed = template_cover(project_fonts(), {1, 0}, "Мое\u0308 мо\u0438\u0306", "Андре\u0438\u0306 Семе\u0308нов");
    const Surface plain = template_cover(project_fonts(), {1, 0}, "Моё мой", "Андрей Семёнов");
    // Exact equality on every third pixel across the area holding the title and subtitle.
    for (int y = 200; y < 900; y += 3)
        for (int x = 80; x < 1400; x += 3) ASSERT_EQ(pixel(typed, x, y), pixel(plain, x, y)) << x << "," << y;
}

// An emoji in a title or a name is left out, not drawn as a box: the cover is the one
// made without it, in every layout.
TEST(TemplateLayouts, EmojiAreLeftOutNotDrawnAsBoxes) {
    // Exact comparison on every third pixel in both axes.
    auto same = [](const Surface& a, const Surface& b) {
        for (int y = 0; y < H; y += 3)
            for (int x = 0; x < W; x += 3)
                if (pixel(a, x, y) != pixel(b, x, y)) return false;
        return true;
    };
    const std::string title = "Пасха 🎉 Христова", subtitle = "Пастор 🙏 Иванов";
    const std::string plain_title = "Пасха Христова", plain_subtitle = "Пастор Иванов";
    for (int d : {0, 1, 2})
        EXPECT_TRUE(same(template_cover(project_fonts(), {d, 0}, title, subtitle),
                         template_cover(project_fonts(), {d, 0}, plain_title, plain_subtitle)))
            << "design " << d;
    // All four generated layouts use the same background, with the figure on the right.
    for (StyleLayout layout : {StyleLayout::banner, StyleLayout::serif, StyleLayout::gradient, StyleLayout::plain})
        EXPECT_TRUE(same(generated_cover(project_fonts(), studio(false), layout, title, subtitle),
                         generated_cover(project_fonts(), studio(false), layout, plain_title, plain_subtitle)))
            << "layout " << static_cast<int>(layout);
}

TEST(GeneratedLayouts, TextGoesToTheSideAwayFromThePerson) {
    const std::string title = "Сила прощения в каждом дне";
    for (StyleLayout layout : {StyleLayout::banner, StyleLayout::serif}) {
        for (bool person_left : {true, false}) {
            const vips::VImage bg = studio(person_left);
            const Surface cover = generated_cover(project_fonts(), bg, layout, title, "Пастор Алексей Иванов");
            SCOPED_TRACE(std::string(layout == StyleLayout::banner ? "banner" : "serif") +
                         (person_left ? ", person left" : ", person right"));
            // The figure spans 140..760 (left) or 1160..1780 (right); the text keeps off it
            // and sits against the far margin.
            const int person_x = person_left ? 140 : W - 140 - 620;
            // Not a single sampled white pixel over the figure's columns.
            EXPECT_EQ(count(cover, person_x, person_x + 620, white), 0);
            const int margin_x = person_left ? W - 200 : 100;
            // The far margin strip is x 100..200 when the figure is on the right and W - 200..W -
            // 100 when it is on the left.
            EXPECT_GT(count(cover, margin_x, margin_x + 100, white), 100);
            EXPECT_GT(count(cover, 0, W, white), 1500);
        }
    }
    // With an empty subtitle, the banner must still show over 1000 sampled pixels of its exact
    // red.
    const Surface banner = generated_cover(project_fonts(), studio(false), StyleLayout::banner, title, "");
    EXPECT_GT(count(banner, 0, W, [](Rgb p) { return p == Rgb{198, 16, 46}; }), 1000);
}

TEST(GeneratedLayouts, SideDetectionAndTextLimit) {
    Surface canvas = from_vips(studio(false));
    const ColumnEnergy energy = column_energy(canvas);
    EXPECT_FALSE(person_on_left(energy));
    // The figure starts at x = 1160 (band 116): text on the left may run up to it.
    EXPECT_EQ(text_limit(energy, true, 110), 1160 - 110 - 50);
    EXPECT_TRUE(person_on_left(column_energy(from_vips(studio(true)))));
    ColumnEnergy flat{};
    // With no energy anywhere, the limit is 998.
    EXPECT_EQ(text_limit(flat, true, 110), 998);
    ColumnEnergy edge{};
    edge[40] = 10;  // a person right next to the text's margin still leaves 652 px
    // By the mapping of band 116 to x 1160, band 40 is at x 400, where 400 - 110 - 50 would be
    // only 240, so the limit does not go below 652.
    EXPECT_EQ(text_limit(edge, true, 110), 652);
    ColumnEnergy far{};
    far[10] = 10;
    // Text on the right with margin 120 and energy only far to the left gives W - 100 - 120 - 50,
    // which is 1650 at a width of 1920.
    EXPECT_EQ(text_limit(far, false, 120), W - 100 - 120 - 50);
}

TEST(GeneratedLayouts, GradientAndPlainLayoutsCarryTheirColours) {
    const Surface gradient = generated_cover(project_fonts(), studio(false), StyleLayout::gradient, "Новое начало", "Пастор");
    // Counts the gradient's blue-violet in the left half: blue at least 235, red 120 to 180 and
    // green at most 110.
    EXPECT_GT(count(gradient, 0, W / 2, [](Rgb p) { return p.b >= 235 && p.r >= 120 && p.r <= 180 && p.g <= 110; }),
              200);
    EXPECT_GT(count(gradient, W / 2, W, white), 200);
    const Surface plain = generated_cover(project_fonts(), studio(false), StyleLayout::plain, "Новое начало", "Пастор");
    int bar = 0;
    // Column x 95 must cross the bar's exact yellow in more than 60 rows.
    for (int y = 0; y < H; ++y) bar += pixel(plain, 95, y) == Rgb{255, 194, 75};
    EXPECT_GT(bar, 60);
    // The plain layout's darkening is strongest in the bottom-left corner.
    EXPECT_LT(luma(pixel(plain, 2, H - 3)), luma(pixel(plain, W - 3, 2)));
}

TEST(Output, CoverIsA1920x1080JpegAtQuality92With420Chroma) {
    testing::TempDir dir;
    // Quality 92 goes in here, so identify must report 92 along with 2x2 chroma subsampling, and
    // the file must stay under 2 MB.
    save_jpeg(to_vips(template_cover(project_fonts(), {3, 1}, "Свет во тьме", "Пастор")), dir / "cover.jpg", 92);
    EXPECT_EQ(identify(dir / "cover.jpg"), "1920 1080 JPEG 92 2x2,1x1,1x1");
    EXPECT_LT(std::filesystem::file_size(dir / "cover.jpg"), 2'000'000u);
}

// Small reference renders: a library update that moves a few pixels passes, a change of
// design does not. LUMAR_UPDATE_GOLDEN=1 writes them afresh.
void expect_like_golden(const Surface& canvas, const std::string& name) {
    const std::filesystem::path golden = testing::source_dir() / "tests" / "covers" / "golden" / (name + ".png");
    // An eighth of 1920 x 1080 is 240 x 135; shrinking smooths away small shifts before comparing.
    const vips::VImage small = to_vips(canvas).resize(0.125);
    // Any value of the variable, even an empty one, rewrites the golden and skips the comparison.
    if (std::getenv("LUMAR_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(golden.parent_path());
        small.pngsave(golden.c_str());
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
    const vips::VImage want = vips::VImage::pngload(golden.c_str());
    ASSERT_EQ(want.width(), small.width());
    ASSERT_EQ(want.height(), small.height());
    // Mean absolute difference over all pixels and bands, in 0..255 units.
    const double error = (small.cast(VIPS_FORMAT_FLOAT) - want.cast(VIPS_FORMAT_FLOAT)).abs().avg();
    EXPECT_LT(error, 2.0) << name;
}

TEST(Output, EachDesignAndLayoutLooksAsItDid) {
    const std::string title = "Ещё раз о самом главном";
    const std::string subtitle = "Пастор Андрей Семёнов";
    for (int d = 0; d < 4; ++d)
        expect_like_golden(template_cover(project_fonts(), {d, 0}, title, subtitle), "design" + std::to_string(d));
    const std::pair<const char*, StyleLayout> layouts[] = {{"banner", StyleLayout::banner},
                                                           {"serif", StyleLayout::serif},
                                                           {"gradient", StyleLayout::gradient},
                                                           {"plain", StyleLayout::plain}};
    for (const auto& [name, layout] : layouts)
        expect_like_golden(generated_cover(project_fonts(), studio(false), layout, title, subtitle), name);
}

// Two palettes of the same design must differ by more than the 2.0 the golden check allows, so
// that threshold catches a changed palette.
TEST(Output, GoldenComparisonNoticesAChangedDesign) {
    const vips::VImage a = to_vips(template_cover(project_fonts(), {0, 0}, "Ещё раз о самом главном", "Пастор"));
    const vips::VImage b = to_vips(template_cover(project_fonts(), {0, 1}, "Ещё раз о самом главном", "Пастор"));
    const double error =
        (a.resize(0.125).cast(VIPS_FORMAT_FLOAT) - b.resize(0.125).cast(VIPS_FORMAT_FLOAT)).abs().avg();
    EXPECT_GT(error, 2.0);
}

}  // namespace
}  // namespace lumar::covers
