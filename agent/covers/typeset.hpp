// Type for covers: the four shipped faces loaded straight from their files (never a
// system font), shaping with HarfBuzz, measuring, greedy wrapping, fitting a title, and
// drawing with cairo. Fonts load once per folder and are then shared read-only by any thread.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/base/errors.hpp"
#include "agent/covers/raster.hpp"

namespace lumar::covers {

enum class Face { extra_bold, bold, medium, serif_bold };

// A font file is missing or unreadable: the program's installation is broken.
class FontError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "FontError"; }
};

// A line shaped at one size: glyphs placed from the origin, and its advance width.
struct Shaped {
    std::vector<cairo_glyph_t> glyphs;
    double width = 0;
};

class Fonts {
public:
    // The faces of `dir` ("Montserrat-ExtraBold.ttf", ...), loaded on first use.
    static std::shared_ptr<const Fonts> load(const std::filesystem::path& dir);
    ~Fonts();

    // Letter-spaced by `tracking` pixels after every letter but the last.
    Shaped shape(Face face, std::string_view text, double size, double tracking = 0) const;
    double width(Face face, std::string_view text, double size, double tracking = 0) const;
    // Distance from a line's top (where its ascenders reach) to its baseline.
    double ascent(Face face, double size) const;
    // True when the face has its own glyph for every character of the text.
    bool covers(Face face, std::string_view text) const;
    // The text without the characters the face has no glyph for (emoji and the like),
    // which would otherwise be drawn as boxes; when any went, white space is tidied up
    // around where they stood. Text the face covers comes back unchanged.
    std::string drawable(Face face, std::string_view text) const;

    // Draws with the current source; (x, top) is the line's left edge and top.
    void draw(cairo_t* cr, Face face, const Shaped& line, double size, double x, double top) const;

    struct Loaded;

private:
    explicit Fonts(std::vector<std::unique_ptr<Loaded>> faces);
    std::vector<std::unique_ptr<Loaded>> faces_;
};

struct TitleFit {
    int size = 0;
    std::vector<std::string> lines;
};

// Where a title is set.
struct TitleBox {
    // The column every line should fit.
    double width = 0;
    int start = 132;
    int floor = 54;
    int max_lines = 3;
    // How far a single over-long word may run: the frame's width less its margins.
    double safe_width = 0;
    // The title is never set smaller than this: its subtitle's size.
    int min_size = 1;
};

// Greedy wrapping by words: a word joins the line when the line with it fits, or when the
// line is empty, so an over-long word keeps a line of its own.
std::vector<std::string> wrap(const Fonts& fonts, Face face, std::string_view text, double size, double max_width);

// The largest size from `start` down in steps of 6 (while above `floor`) at which the text
// takes at most `max_lines` lines, none wider than `width`. When none does, the smallest
// size tried keeps the first `max_lines` lines. A line that is one over-long word may run
// past `width` up to `safe_width`; only past that is the title made smaller, never below
// `min_size`, and a word too long even then is broken between letters.
TitleFit fit_title(const Fonts& fonts, Face face, std::string_view text, const TitleBox& box);

// The size (at most `size`) at which one line fits `max_width`.
double fit_line(const Fonts& fonts, Face face, std::string_view text, double size, double max_width,
                double tracking = 0);

}  // namespace lumar::covers
