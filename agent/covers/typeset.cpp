/*
 * Loads a fixed set of font files from one folder into memory and wraps each one for cairo
 * (drawing) and for HarfBuzz (shaping). The result is cached per folder for the life of the
 * process. Every measurement goes through shape, which turns text into glyphs placed from the
 * origin plus an advance width. draw places such a shaped line with cairo using unhinted metrics,
 * so the drawn width matches the measured one. A single FreeType library object is shared by the
 * whole process and locked only while a face is opened or closed. wrap, fit_title and fit_line
 * build line breaking and size fitting on top of width.
 */
#include "agent/covers/typeset.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "agent/base/files.hpp"
#include "agent/covers/letters.hpp"

namespace lumar::covers {

namespace {

// Order matters: a Face value cast to int indexes faces_, which is filled in this order, so
// extra_bold, bold, medium and serif_bold must stay aligned with these four names.
constexpr const char* FILES[] = {"Montserrat-ExtraBold.ttf", "Montserrat-Bold.ttf", "Montserrat-Medium.ttf",
                                 "PTSerif-Bold.ttf"};

// FreeType's library object is not thread-safe for opening faces; covers open their few
// faces once per process, so one library under one lock is plenty.
std::mutex ft_mutex;
// The function-local static initialises once, even under concurrent first calls. If the
// initialiser throws FontError, the static stays uninitialised and the next call tries again.
FT_Library ft_library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l)) throw FontError("FreeType did not start");
        return l;
    }();
    return lib;
}

// Only this object's address matters: it names the user-data slot on each cairo face.
const cairo_user_data_key_t FT_FACE_KEY{};

// cairo calls this when the last reference to a face goes, possibly on another thread. That is why
// closing the face takes ft_mutex, like opening one.
void done_face(void* face) {
    std::lock_guard lock(ft_mutex);
    FT_Done_Face(static_cast<FT_Face>(face));
}

}  // namespace

// data holds the file bytes that the FreeType memory face and the HarfBuzz blob both read in
// place, without a copy, so the string is never changed after loading. Moving the unique_ptr that
// owns a Loaded does not move these bytes. upem and ascender are in font units.
struct Fonts::Loaded {
    std::string data;
    cairo_font_face_t* cairo_face = nullptr;
    hb_font_t* hb_font = nullptr;
    double upem = 1000;
    double ascender = 0;

    // Releases this object's HarfBuzz font and its reference to the cairo face; the FreeType face
    // itself is closed through done_face once cairo lets go.
    ~Loaded() {
        if (hb_font) hb_font_destroy(hb_font);
        if (cairo_face) cairo_font_face_destroy(cairo_face);
    }
};

// The map is allocated and never freed, so it stays valid even for calls made during static
// destruction. The lock is held for the whole load, so concurrent first calls for one folder load
// it only once. Keys compare as paths lexically, so two spellings of the same folder load twice.
std::shared_ptr<const Fonts> Fonts::load(const std::filesystem::path& dir) {
    static std::mutex cache_mutex;
    static auto* cache = new std::map<std::filesystem::path, std::shared_ptr<const Fonts>>();
    std::lock_guard lock(cache_mutex);
    if (auto it = cache->find(dir); it != cache->end()) return it->second;

    std::vector<std::unique_ptr<Loaded>> faces;
    for (const char* name : FILES) {
        auto face = std::make_unique<Loaded>();
        std::optional<std::string> data;
        // A read that throws is treated like a missing or empty file: all three end in one
        // FontError that names the file.
        try {
            data = files::read(dir / name);
        } catch (const std::exception&) {
        }
        if (!data || data->empty()) throw FontError(std::string("нет файла шрифта ") + name);
        face->data = std::move(*data);

        FT_Face ft = nullptr;
        {
            std::lock_guard ft_lock(ft_mutex);
            if (FT_New_Memory_Face(ft_library(), reinterpret_cast<const FT_Byte*>(face->data.data()),
                                   static_cast<FT_Long>(face->data.size()), 0, &ft))
                throw FontError(std::string("файл шрифта не читается: ") + name);
        }
        // If attaching the user data fails, cairo will never close ft, so it is closed here by
        // hand after the cairo face is dropped.
        face->cairo_face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        // cairo keeps faces in its caches beyond our reference; it closes the FreeType
        // face itself once the last of them lets go.
        if (cairo_font_face_set_user_data(face->cairo_face, &FT_FACE_KEY, ft, done_face) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face->cairo_face);
            face->cairo_face = nullptr;
            done_face(ft);
            throw FontError("cairo could not take the font");
        }

        // The blob points at face->data without copying it and has no release callback. hb_face
        // and hb_font hold their own references, so the local handles are released at once.
        hb_blob_t* blob = hb_blob_create(face->data.data(), static_cast<unsigned>(face->data.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hb_face = hb_face_create(blob, 0);
        hb_blob_destroy(blob);
        face->upem = hb_face_get_upem(hb_face);
        face->hb_font = hb_font_create(hb_face);
        hb_face_destroy(hb_face);
        // Scaling by upem makes HarfBuzz report positions in font units; shape converts them with
        // size / upem. For example, with upem 1000 at size 132, an advance of 600 becomes 79.2 px.
        hb_font_set_scale(face->hb_font, static_cast<int>(face->upem), static_cast<int>(face->upem));
        // Shared by every thread that sets a cover from here on.
        hb_font_make_immutable(face->hb_font);
        hb_font_extents_t extents{};
        hb_font_get_h_extents(face->hb_font, &extents);
        face->ascender = extents.ascender;
        faces.push_back(std::move(face));
    }
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<const Fonts> fonts(new Fonts(std::move(faces)));
    cache->emplace(dir, fonts);
    return fonts;
}

Fonts::Fonts(std::vector<std::unique_ptr<Loaded>> faces) : faces_(std::move(faces)) {}
Fonts::~Fonts() = default;

// Tracking is added only where one cluster ends and the next begins, so it is never added after
// the last glyph or inside a ligature or combining sequence. For example, take advances of 600 and
// 500 units, upem 1000, size 100 and tracking 4: the pen goes 0, 60, 64, 114, so the width is 114.
Shaped Fonts::shape(Face face, std::string_view text, double size, double tracking) const {
    const Loaded& f = *faces_[static_cast<int>(face)];
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // Direction, script and language are guessed from the text itself, because none is given.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.hb_font, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    const double scale = size / f.upem;
    Shaped out;
    out.glyphs.reserve(n);
    double pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        // The y offset is negated because HarfBuzz's y axis points up while cairo's points down.
        out.glyphs.push_back({info[i].codepoint, pen + pos[i].x_offset * scale, -pos[i].y_offset * scale});
        pen += pos[i].x_advance * scale;
        const bool cluster_ends = i + 1 < n && info[i + 1].cluster != info[i].cluster;
        if (cluster_ends) pen += tracking;
    }
    out.width = pen;
    hb_buffer_destroy(buf);
    return out;
}

double Fonts::width(Face face, std::string_view text, double size, double tracking) const {
    return shape(face, text, size, tracking).width;
}

double Fonts::ascent(Face face, double size) const {
    const Loaded& f = *faces_[static_cast<int>(face)];
    return f.ascender * size / f.upem;
}

// Glyph index 0 is the font's missing-glyph. The size 100 is arbitrary, since only glyph indexes
// are checked here.
bool Fonts::covers(Face face, std::string_view text) const {
    const Shaped s = shape(face, text, 100);
    return std::none_of(s.glyphs.begin(), s.glyphs.end(), [](const cairo_glyph_t& g) { return g.index == 0; });
}

// Each cluster runs from its start offset up to the next distinct start, or to the end of the
// text. Sorting and deduplicating the starts makes this hold whatever order the glyphs come in.
// Example: in "Hi 🙂!" the clusters start at 0, 1, 2, 3 and 7. The 4-byte emoji at 3 is missing, so
// kept is "Hi !" before spaces are tidied.
std::string Fonts::drawable(Face face, std::string_view text) const {
    const Loaded& f = *faces_[static_cast<int>(face)];
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.hb_font, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    // Clusters are byte offsets of the text; a cluster with a missing glyph (an emoji
    // with its variation selector, say) goes as a whole.
    std::vector<unsigned> starts;
    std::vector<unsigned> missing;
    for (unsigned i = 0; i < n; ++i) {
        starts.push_back(info[i].cluster);
        if (info[i].codepoint == 0) missing.push_back(info[i].cluster);
    }
    hb_buffer_destroy(buf);
    // When nothing is missing, the text comes back byte for byte, without tidy_spaces.
    if (missing.empty()) return std::string(text);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::string kept;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const unsigned end = i + 1 < starts.size() ? starts[i + 1] : static_cast<unsigned>(text.size());
        if (std::find(missing.begin(), missing.end(), starts[i]) == missing.end())
            kept.append(text.substr(starts[i], end - starts[i]));
    }
    return tidy_spaces(kept);
}

// The font options, face and size are set on every call because cr may have been changed by other
// drawing in between. The glyphs are copied, so the Shaped line stays relative to the origin and
// can be drawn again.
void Fonts::draw(cairo_t* cr, Face face, const Shaped& line, double size, double x, double top) const {
    const Loaded& f = *faces_[static_cast<int>(face)];
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted outlines keep every advance exactly proportional to the size, so what was
    // measured is what gets drawn.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_font_face(cr, f.cairo_face);
    cairo_set_font_size(cr, size);
    const double baseline = top + ascent(face, size);
    std::vector<cairo_glyph_t> glyphs = line.glyphs;
    for (cairo_glyph_t& g : glyphs) {
        g.x += x;
        g.y += baseline;
    }
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
}

// Each candidate line is measured without tracking. Empty text gives no lines. A word that alone
// is wider than max_width still starts a line of its own, and the next word pushes that line out.
std::vector<std::string> wrap(const Fonts& fonts, Face face, std::string_view text, double size, double max_width) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& word : words(text)) {
        std::string joined = line.empty() ? word : line + " " + word;
        if (line.empty() || fonts.width(face, joined, size) <= max_width) {
            line = std::move(joined);
        } else {
            lines.push_back(std::move(line));
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

namespace {

// The line cut between letters into pieces no wider than `max_width` (at least one letter each).
std::vector<std::string> break_word(const Fonts& fonts, Face face, const std::string& line, double size,
                                    double max_width) {
    std::vector<std::string> pieces;
    std::string piece;
    // Whole code points are kept together, and a piece always takes at least one of them, even
    // when that letter alone is wider than max_width.
    for (const std::string& letter : code_points(line)) {
        if (!piece.empty() && fonts.width(face, piece + letter, size) > max_width) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
        piece += letter;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace

TitleFit fit_title(const Fonts& fonts, Face face, std::string_view text, const TitleBox& box) {
    TitleFit fit{box.start, {}};
    // Sizes go down from start while above floor. With the defaults (132, 54) the sizes tried are
    // 132, 126, …, 60, so 54 itself is never tried. The width check is needed because wrap lets an
    // over-long single word through.
    for (int size = box.start; size > box.floor; size -= 6) {
        fit = {size, wrap(fonts, face, text, size, box.width)};
        const bool fits = static_cast<int>(fit.lines.size()) <= box.max_lines &&
                          std::all_of(fit.lines.begin(), fit.lines.end(), [&](const std::string& l) {
                              return fonts.width(face, l, size) <= box.width;
                          });
        if (fits) return fit;
    }
    // lines can be empty here only if the loop never ran (start at or below floor) or the text has
    // no words.
    if (fit.lines.empty()) fit.lines = wrap(fonts, face, text, fit.size, box.width);
    // Lines past max_lines are dropped, so the end of a long title is lost.
    if (static_cast<int>(fit.lines.size()) > box.max_lines) fit.lines.resize(box.max_lines);
    // A single word too long for the column may use the frame up to its margins; only
    // beyond them does the title get smaller, and never smaller than its subtitle.
    const double safe = std::max(box.safe_width, box.width);
    double widest = 0;
    for (const std::string& l : fit.lines) widest = std::max(widest, fonts.width(face, l, fit.size));
    if (widest > safe) {
        // Example: at size 60 with safe 900 and a widest line of 1000, shrunk is floor(54) = 54,
        // so the size becomes 54. With min_size 58 the size becomes 58 instead, the line still
        // runs past safe, and it gets broken below.
        const int shrunk = static_cast<int>(std::floor(fit.size * safe / widest));
        fit.size = std::min(fit.size, std::max({box.min_size, 1, shrunk}));
    }
    // A word that runs off the frame even so is broken between its letters.
    std::vector<std::string> lines;
    for (const std::string& l : fit.lines) {
        if (fonts.width(face, l, fit.size) <= safe) {
            lines.push_back(l);
            continue;
        }
        for (std::string& piece : break_word(fonts, face, l, fit.size, safe)) lines.push_back(std::move(piece));
    }
    // Breaking words can add lines, so the max_lines cut is made again.
    if (static_cast<int>(lines.size()) > box.max_lines) lines.resize(box.max_lines);
    fit.lines = std::move(lines);
    return fit;
}

double fit_line(const Fonts& fonts, Face face, std::string_view text, double size, double max_width,
                double tracking) {
    // Width is not exactly proportional to size because tracking stays fixed in pixels, so the
    // size is scaled again up to 8 times. It is rounded down to half a pixel and never grows.
    // Example: size 40 and a width of 400 against a max of 300 give floor(40 · 0.75 · 2) / 2 = 30.
    for (int i = 0; i < 8; ++i) {
        const double w = fonts.width(face, text, size, tracking);
        if (w <= max_width || size <= 1) break;
        size = std::max(1.0, std::floor(size * max_width / w * 2) / 2);
    }
    return size;
}

}  // namespace lumar::covers
