#include "agent/covers/layouts.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "agent/covers/letters.hpp"

namespace lumar::covers {

namespace {

constexpr Rgb WHITE{255, 255, 255};

// Fills the box with both corners inside it, as a picture editor's rectangle does.
void box(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb colour) {
    cairo_rectangle(cr, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    set_source(cr, colour);
    cairo_fill(cr);
}

// One line of text with its left edge at x, or its right edge at x, or centred on x.
enum class Align { left, right, centre };

double text(cairo_t* cr, const Fonts& fonts, Face face, std::string_view line, double size, double x, double top,
            Rgb colour, Align align = Align::left, double tracking = 0) {
    const Shaped shaped = fonts.shape(face, line, size, tracking);
    const double left = align == Align::left ? x : align == Align::right ? x - shaped.width : x - shaped.width / 2;
    set_source(cr, colour);
    fonts.draw(cr, face, shaped, size, left, top);
    return shaped.width;
}

// Margins of the frame that no title crosses, even an over-long word.
constexpr double safe_width(double margin) { return W - 2 * margin; }

void plate(cairo_t* cr, const Fonts& fonts, std::string_view title_text, std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::extra_bold, upper(title_text));
    const std::string subtitle = fonts.drawable(Face::medium, subtitle_text);
    const TitleFit fit = fit_title(fonts, Face::extra_bold, title,
                                   {.width = 900, .start = 118, .safe_width = safe_width(100), .min_size = 42});
    double y = 300;
    for (std::size_t i = 0; i < fit.lines.size(); ++i) {
        if (i == 1) {
            const double w = fonts.width(Face::extra_bold, fit.lines[i], fit.size);
            box(cr, 82, y - 8, 118 + w, y + fit.size + 16, {214, 26, 51});
        }
        text(cr, fonts, Face::extra_bold, fit.lines[i], fit.size, 100, y, WHITE);
        y += fit.size + 26;
    }
    if (subtitle.empty()) return;
    // Subtitles keep their size unless they would run past the cover's margin; then they
    // get only as much smaller as they must.
    const double size = fit_line(fonts, Face::medium, subtitle, 42, W - 104 - 100);
    text(cr, fonts, Face::medium, subtitle, size, 104, y + 40, {206, 212, 224});
}

constexpr Rgb ACCENT{214, 158, 54};

void line(cairo_t* cr, const Fonts& fonts, std::string_view title_text, std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::extra_bold, upper(title_text));
    const std::string subtitle = fonts.drawable(Face::medium, upper(subtitle_text));
    box(cr, 110, 268, 238, 275, ACCENT);
    const TitleFit fit = fit_title(fonts, Face::extra_bold, title,
                                   {.width = 980, .start = 112, .safe_width = safe_width(110), .min_size = 30});
    double y = 330;
    for (const std::string& l : fit.lines) {
        text(cr, fonts, Face::extra_bold, l, fit.size, 110, y, WHITE);
        y += fit.size + 22;
    }
    if (subtitle.empty()) return;
    const std::string sub = spaced(subtitle);
    const double size = fit_line(fonts, Face::medium, sub, 30, W - 112 - 110);
    text(cr, fonts, Face::medium, sub, size, 112, y + 44, ACCENT);
}

void center(cairo_t* cr, const Fonts& fonts, std::string_view title_text, std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::extra_bold, upper(title_text));
    const std::string subtitle = fonts.drawable(Face::medium, upper(subtitle_text));
    const TitleFit fit = fit_title(fonts, Face::extra_bold, title,
                                   {.width = 1500, .start = 140, .safe_width = safe_width(110), .min_size = 36});
    const double block = fit.lines.size() * (fit.size + 18.0);
    double y = std::floor((H - block) / 2) - 50;
    for (const std::string& l : fit.lines) {
        text(cr, fonts, Face::extra_bold, l, fit.size, W / 2.0, y, WHITE, Align::centre);
        y += fit.size + 18;
    }
    if (subtitle.empty()) return;
    box(cr, (W - 200) / 2, y + 30, (W - 200) / 2 + 199, y + 33, ACCENT);
    const std::string sub = spaced(subtitle);
    const double size = fit_line(fonts, Face::medium, sub, 36, 1500);
    text(cr, fonts, Face::medium, sub, size, W / 2.0, y + 58, ACCENT, Align::centre);
}

constexpr Rgb hex(unsigned v) { return {int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255}; }

void banner(cairo_t* cr, const Fonts& fonts, bool left, int limit, std::string_view title_text,
            std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::extra_bold, upper(title_text));
    const std::string subtitle = fonts.drawable(Face::medium, subtitle_text);
    const int max_width = std::min(998, limit);
    const TitleFit fit = fit_title(fonts, Face::extra_bold, title,
                                   {.width = double(max_width), .start = 118, .floor = 56,
                                    .safe_width = safe_width(110), .min_size = 42});
    const int lh = static_cast<int>(fit.size * 1.34);
    const int n = static_cast<int>(fit.lines.size());
    const int top = (H - (n * lh + (subtitle.empty() ? 0 : 76))) / 2;
    const Align align = left ? Align::left : Align::right;
    const double edge = left ? 110 : W - 110;
    for (int i = 0; i < n; ++i) {
        const double y = top + i * lh;
        if (i % 2 == 1) {
            const double w = fonts.width(Face::extra_bold, fit.lines[i], fit.size);
            const double x0 = left ? edge : edge - w;
            box(cr, x0 - 22, y + 8, x0 + w + 22, y + lh - 4, {198, 16, 46});
        }
        text(cr, fonts, Face::extra_bold, fit.lines[i], fit.size, edge, y, WHITE, align);
    }
    if (subtitle.empty()) return;
    const double size = fit_line(fonts, Face::medium, subtitle, 42, max_width);
    text(cr, fonts, Face::medium, subtitle, size, edge, top + n * lh + 22, hex(0xdfe3ec), align);
}

void serif(cairo_t* cr, const Fonts& fonts, bool left, int limit, std::string_view title_text,
           std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::serif_bold, title_text);
    const std::string subtitle = fonts.drawable(Face::serif_bold, subtitle_text);
    const int max_width = std::min(960, limit);
    const TitleFit fit = fit_title(fonts, Face::serif_bold, title,
                                   {.width = double(max_width), .start = 126, .floor = 56,
                                    .safe_width = safe_width(120), .min_size = 33});
    const int lh = static_cast<int>(fit.size * 1.22);
    const int n = static_cast<int>(fit.lines.size());
    const int top = (H - (n * lh + (subtitle.empty() ? 0 : 70))) / 2;
    const Align align = left ? Align::left : Align::right;
    for (int i = 0; i < n; ++i)
        text(cr, fonts, Face::serif_bold, fit.lines[i], fit.size, left ? 120 : W - 120, top + i * lh, WHITE, align);
    if (subtitle.empty()) return;
    const double size = fit_line(fonts, Face::serif_bold, subtitle, 33, max_width, 3);
    text(cr, fonts, Face::serif_bold, subtitle, size, left ? 124 : W - 124, top + n * lh + 28, hex(0xeef1f6), align,
         3);
}

void gradient(cairo_t* cr, const Fonts& fonts, std::string_view title_text, std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::extra_bold, upper(title_text));
    const std::string subtitle = fonts.drawable(Face::medium, upper(subtitle_text));
    const int max_width = static_cast<int>(0.86 * W);
    const TitleFit fit = fit_title(fonts, Face::extra_bold, title,
                                   {.width = double(max_width), .start = 150, .floor = 64, .max_lines = 2,
                                    .safe_width = safe_width(110), .min_size = 35});
    const int lh = static_cast<int>(fit.size * 1.16);
    const int n = static_cast<int>(fit.lines.size());
    const int top = H - 150 - (subtitle.empty() ? 0 : 66) - n * lh;
    for (int i = 0; i < n; ++i) {
        const Shaped shaped = fonts.shape(Face::extra_bold, fit.lines[i], fit.size);
        const double x = (W - shaped.width) / 2;
        cairo_pattern_t* p = cairo_pattern_create_linear(x, 0, x + shaped.width, 0);
        cairo_pattern_add_color_stop_rgb(p, 0, 150 / 255.0, 80 / 255.0, 1);
        cairo_pattern_add_color_stop_rgb(p, 0.5, 80 / 255.0, 160 / 255.0, 1);
        cairo_pattern_add_color_stop_rgb(p, 1, 1, 1, 1);
        cairo_set_source(cr, p);
        fonts.draw(cr, Face::extra_bold, shaped, fit.size, x, top + i * lh);
        cairo_pattern_destroy(p);
    }
    if (subtitle.empty()) return;
    const double size = fit_line(fonts, Face::medium, subtitle, 35, max_width, 9);
    text(cr, fonts, Face::medium, subtitle, size, W / 2.0, top + n * lh + 18, hex(0xdfe6f2), Align::centre, 9);
}

void plain(cairo_t* cr, const Fonts& fonts, std::string_view title_text, std::string_view subtitle_text) {
    const std::string title = fonts.drawable(Face::bold, title_text);
    const std::string subtitle = fonts.drawable(Face::medium, subtitle_text);
    const TitleFit fit = fit_title(fonts, Face::bold, title,
                                   {.width = 1248, .start = 132, .floor = 54, .safe_width = safe_width(126),
                                    .min_size = 51});
    const int lh = static_cast<int>(fit.size * 1.18);
    const int block = static_cast<int>(fit.lines.size()) * lh;
    const int top = H - 114 - (subtitle.empty() ? 0 : 71) - block;
    box(cr, 87, top + 9, 102, top + block - 9, hex(0xffc24b));
    for (std::size_t i = 0; i < fit.lines.size(); ++i)
        text(cr, fonts, Face::bold, fit.lines[i], fit.size, 126, top + i * lh, WHITE);
    if (subtitle.empty()) return;
    const double size = fit_line(fonts, Face::medium, subtitle, 51, W - 126 - 126);
    text(cr, fonts, Face::medium, subtitle, size, 126, top + block + 15, hex(0xe8e2d4));
}

}  // namespace

void set_template_text(const Surface& canvas, const Fonts& fonts, TemplateLayout layout, std::string_view title_text,
                       std::string_view subtitle_text) {
    // Composed form first: a letter typed with a combining mark must stay one letter when
    // the subtitle is spaced out, and find its own glyph.
    const std::string title = composed(title_text), subtitle = composed(subtitle_text);
    Pen cr(canvas);
    switch (layout) {
        case TemplateLayout::plate: plate(cr, fonts, title, subtitle); break;
        case TemplateLayout::line: line(cr, fonts, title, subtitle); break;
        case TemplateLayout::center: center(cr, fonts, title, subtitle); break;
    }
}

ColumnEnergy column_energy(const Surface& canvas) {
    cairo_surface_flush(canvas.get());
    const int w = cairo_image_surface_get_width(canvas.get());
    const int h = cairo_image_surface_get_height(canvas.get());
    const int stride = cairo_image_surface_get_stride(canvas.get());
    const unsigned char* data = cairo_image_surface_get_data(canvas.get());
    std::vector<int> grey(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            grey[std::size_t(y) * w + x] =
                static_cast<int>((((p >> 16) & 255) * 299 + ((p >> 8) & 255) * 587 + (p & 255) * 114) / 1000);
        }
    }
    ColumnEnergy energy{};
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const int* c = &grey[std::size_t(y) * w + x];
            const int around = c[-w - 1] + c[-w] + c[-w + 1] + c[-1] + c[1] + c[w - 1] + c[w] + c[w + 1];
            energy[std::size_t(x) * energy.size() / w] += std::clamp(8 * c[0] - around, 0, 255);
        }
    }
    return energy;
}

bool person_on_left(const ColumnEnergy& energy) {
    const double left = std::accumulate(energy.begin(), energy.begin() + 96, 0.0);
    const double right = std::accumulate(energy.begin() + 96, energy.end(), 0.0);
    return left > right;
}

int text_limit(const ColumnEnergy& energy, bool text_left, int margin) {
    const double top = *std::max_element(energy.begin(), energy.end());
    const double threshold = 0.35 * (top > 0 ? top : 1);
    const int n = static_cast<int>(energy.size());
    if (text_left) {
        for (int c = 38; c < n; ++c)
            if (energy[c] > threshold) return std::max(652, c * 10 - margin - 50);
    } else {
        for (int c = 153; c >= 0; --c)
            if (energy[c] > threshold) return std::max(652, W - c * 10 - margin - 50);
    }
    return 998;
}

void set_generated_text(const Surface& canvas, const Fonts& fonts, StyleLayout layout, std::string_view title_text,
                        std::string_view subtitle_text) {
    const std::string title = composed(title_text), subtitle = composed(subtitle_text);
    if (layout == StyleLayout::banner || layout == StyleLayout::serif) {
        const ColumnEnergy energy = column_energy(canvas);
        const bool left = !person_on_left(energy);
        const bool is_banner = layout == StyleLayout::banner;
        side_darken(canvas, left, is_banner ? 0.62 : 0.45);
        const int limit = text_limit(energy, left, is_banner ? 110 : 120);
        Pen cr(canvas);
        if (is_banner)
            banner(cr, fonts, left, limit, title, subtitle);
        else
            serif(cr, fonts, left, limit, title, subtitle);
        return;
    }
    if (layout == StyleLayout::gradient) {
        bottom_darken(canvas, 0.7);
        Pen cr(canvas);
        gradient(cr, fonts, title, subtitle);
        return;
    }
    corner_darken(canvas);
    Pen cr(canvas);
    plain(cr, fonts, title, subtitle);
}

}  // namespace lumar::covers
