#include "agent/covers/raster.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/base/files.hpp"

namespace lumar::covers {

void start_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("lumar")) throw std::runtime_error("libvips did not start");
        // Pictures come from people and from the network: only the three formats a
        // cover can be made of may ever be parsed.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
        vips_operation_block_set("VipsForeignLoadPng", FALSE);
        vips_operation_block_set("VipsForeignLoadWebp", FALSE);
    });
}

namespace {

Surface checked(cairo_surface_t* s) {
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw std::bad_alloc();
    }
    return Surface(s);
}

bool is_mask(const Surface& s) { return cairo_image_surface_get_format(s.get()) == CAIRO_FORMAT_A8; }

// A 1-band (mask) or 3-band (canvas) copy of the surface's pixels.
vips::VImage surface_to_vips(const Surface& s) {
    cairo_surface_flush(s.get());
    const int w = cairo_image_surface_get_width(s.get());
    const int h = cairo_image_surface_get_height(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char* src = cairo_image_surface_get_data(s.get());
    const int bands = is_mask(s) ? 1 : 3;
    const std::size_t size = std::size_t(w) * h * bands;
    auto* out = static_cast<unsigned char*>(g_malloc(size));
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = src + std::size_t(y) * stride;
        unsigned char* dst = out + std::size_t(y) * w * bands;
        if (bands == 1) {
            std::memcpy(dst, row, w);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * x, 4);
            dst[3 * x] = (p >> 16) & 0xff;
            dst[3 * x + 1] = (p >> 8) & 0xff;
            dst[3 * x + 2] = p & 0xff;
        }
    }
    return vips::VImage::new_from_memory_steal(out, size, w, h, bands, VIPS_FORMAT_UCHAR);
}

// Copies an 8-bit image of the surface's size and band count back into the surface.
void vips_into_surface(const vips::VImage& image, const Surface& s) {
    const int w = cairo_image_surface_get_width(s.get());
    const int h = cairo_image_surface_get_height(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const int bands = is_mask(s) ? 1 : 3;
    if (image.width() != w || image.height() != h || image.bands() != bands)
        throw std::logic_error("image does not match the surface");
    std::size_t size = 0;
    auto* mem = static_cast<unsigned char*>(image.cast(VIPS_FORMAT_UCHAR).write_to_memory(&size));
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = mem + std::size_t(y) * w * bands;
        unsigned char* row = data + std::size_t(y) * stride;
        if (bands == 1) {
            std::memcpy(row, src, w);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = 0xff000000u | (std::uint32_t(src[3 * x]) << 16) | (std::uint32_t(src[3 * x + 1]) << 8) |
                              src[3 * x + 2];
            std::memcpy(row + 4 * x, &p, 4);
        }
    }
    g_free(mem);
    cairo_surface_mark_dirty(s.get());
}

// 0 at the first row or column to 255 at the last.
int ramp(int at, int length) { return static_cast<int>(std::lround(255.0 * at / (length - 1))); }

// A mask whose value at each pixel is across[x] + down[y], clipped to 0..255: every
// darkening ramp is such a sum, and the sum is cheap where a call per pixel is not.
Surface ramp_mask(const std::vector<int>& across, const std::vector<int>& down) {
    Surface m = new_mask();
    unsigned char* data = cairo_image_surface_get_data(m.get());
    const int stride = cairo_image_surface_get_stride(m.get());
    for (int y = 0; y < H; ++y) {
        unsigned char* row = data + std::size_t(y) * stride;
        for (int x = 0; x < W; ++x) row[x] = static_cast<unsigned char>(std::clamp(across[x] + down[y], 0, 255));
    }
    cairo_surface_mark_dirty(m.get());
    return m;
}

template <class F>
std::vector<int> table(int length, F f) {
    std::vector<int> out(length);
    for (int i = 0; i < length; ++i) out[i] = f(i);
    return out;
}

constexpr int REDUCED = 8;

// A float field reduced by `factor` and blurred there with the full-size `radius`.
vips::VImage blurred_reduced(const vips::VImage& reduced, double radius, int factor) {
    // Materialised here: enlarging asks for overlapping regions, and a lazy blur would be
    // computed again for each of them.
    return reduced
        .gaussblur(radius / factor, vips::VImage::option()->set("min_ampl", 0.005)->set("precision", VIPS_PRECISION_FLOAT))
        .copy_memory();
}

// Enlarges the blurred reduced field by `factor`, interpolating linearly between the
// reduced pixels' centres and holding the edges, and writes the surface-sized window whose
// top-left corner is at (x, y) of the enlarged field into the surface, rounded to 8 bits.
// Done here in one pass straight into the surface: a smooth field needs no more.
void enlarge_into(const vips::VImage& field, int factor, int x, int y, const Surface& s) {
    const int fw = field.width(), fh = field.height(), bands = field.bands();
    std::size_t size = 0;
    auto* values = static_cast<float*>(field.cast(VIPS_FORMAT_FLOAT).write_to_memory(&size));
    struct Tap {
        int a, b;
        float t;
    };
    auto taps = [&](int count, int from, int limit) {
        std::vector<Tap> out(count);
        for (int i = 0; i < count; ++i) {
            const double u = (from + i + 0.5) / factor - 0.5;
            const int a = static_cast<int>(std::floor(u));
            out[i] = {std::clamp(a, 0, limit - 1), std::clamp(a + 1, 0, limit - 1), static_cast<float>(u - a)};
        }
        return out;
    };
    const int w = cairo_image_surface_get_width(s.get());
    const int h = cairo_image_surface_get_height(s.get());
    const std::vector<Tap> across = taps(w, x, fw), down = taps(h, y, fh);
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    std::vector<float> row(std::size_t(fw) * bands);
    auto level = [](float v) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255)); };
    for (int j = 0; j < h; ++j) {
        const Tap& d = down[j];
        const float* top = values + std::size_t(d.a) * fw * bands;
        const float* bottom = values + std::size_t(d.b) * fw * bands;
        for (std::size_t k = 0; k < row.size(); ++k) row[k] = top[k] + (bottom[k] - top[k]) * d.t;
        unsigned char* out = data + std::size_t(j) * stride;
        for (int i = 0; i < w; ++i) {
            const Tap& c = across[i];
            const float* p = &row[std::size_t(c.a) * bands];
            const float* q = &row[std::size_t(c.b) * bands];
            if (bands == 1) {
                out[i] = static_cast<unsigned char>(level(p[0] + (q[0] - p[0]) * c.t));
                continue;
            }
            const std::uint32_t pixel = 0xff000000u | (level(p[0] + (q[0] - p[0]) * c.t) << 16) |
                                        (level(p[1] + (q[1] - p[1]) * c.t) << 8) | level(p[2] + (q[2] - p[2]) * c.t);
            std::memcpy(out + 4 * i, &pixel, 4);
        }
    }
    g_free(values);
    cairo_surface_mark_dirty(s.get());
}

Surface soft_drawing(bool mask, double radius, const std::function<void(cairo_t*)>& draw, const Field& field) {
    start_vips();
    const int rw = (field.width + REDUCED - 1) / REDUCED, rh = (field.height + REDUCED - 1) / REDUCED;
    Surface reduced = mask ? new_mask(rw, rh) : new_canvas(rw, rh);
    {
        Pen cr(reduced);
        cairo_scale(cr, 1.0 / REDUCED, 1.0 / REDUCED);
        draw(cr);
    }
    const vips::VImage blurred = blurred_reduced(surface_to_vips(reduced).cast(VIPS_FORMAT_FLOAT), radius, REDUCED);
    Surface out = mask ? new_mask() : new_canvas();
    enlarge_into(blurred, REDUCED, field.x, field.y, out);
    return out;
}

}  // namespace

Surface new_canvas(int width, int height) {
    Surface s = checked(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    fill(s, {0, 0, 0});
    return s;
}

Surface new_mask(int width, int height) { return checked(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height)); }

void set_source(cairo_t* cr, Rgb c, double alpha) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void ellipse_path(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_save(cr);
    cairo_translate(cr, (x0 + x1) / 2, (y0 + y1) / 2);
    cairo_scale(cr, (x1 - x0) / 2, (y1 - y0) / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

void fill(const Surface& canvas, Rgb c) {
    Pen cr(canvas);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_source(cr, c);
    cairo_paint(cr);
}

void vertical_gradient(const Surface& canvas, Rgb top, Rgb bottom) {
    const int h = cairo_image_surface_get_height(canvas.get());
    Pen cr(canvas);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0.5, 0, h - 0.5);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r / 255.0, top.g / 255.0, top.b / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r / 255.0, bottom.g / 255.0, bottom.b / 255.0);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

void lay(const Surface& canvas, Rgb c, const Surface& mask, double strength) {
    Pen cr(canvas);
    set_source(cr, c, strength);
    cairo_mask_surface(cr, mask.get(), 0, 0);
}

void blur(const Surface& surface, double radius) {
    start_vips();
    vips::VImage image = surface_to_vips(surface);
    // The reduction keeps at least four pixels of the reduced image per standard deviation,
    // far below what a smooth Gaussian field can show.
    const int factor = radius >= 48 ? REDUCED : radius >= 16 ? 4 : 1;
    if (factor == 1) {
        vips_into_surface(image.gaussblur(radius), surface);
        return;
    }
    enlarge_into(blurred_reduced(image.cast(VIPS_FORMAT_FLOAT).shrink(factor, factor), radius, factor), factor, 0, 0,
                 surface);
}

Surface soft_mask(double radius, const std::function<void(cairo_t*)>& draw, const Field& field) {
    return soft_drawing(true, radius, draw, field);
}

Surface soft_canvas(double radius, const std::function<void(cairo_t*)>& draw) {
    return soft_drawing(false, radius, draw, {});
}

void vignette(const Surface& canvas, double strength) {
    // The ellipse reaches past every edge of the frame, so the frame alone is white all
    // over and a blur of it stays white: the mask is drawn on a margin wide enough for the
    // blur to see the dark outside the ellipse, and cut back to the frame afterwards.
    constexpr int PAD = 480;
    Surface mask = soft_mask(
        160,
        [](cairo_t* cr) {
            ellipse_path(cr, PAD - W / 3.0, PAD - H / 2.0, PAD + W + W / 3.0, PAD + H + H / 2.0);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            cairo_fill(cr);
        },
        {.width = W + 2 * PAD, .height = H + 2 * PAD, .x = PAD, .y = PAD});
    cairo_surface_flush(mask.get());
    unsigned char* data = cairo_image_surface_get_data(mask.get());
    const int stride = cairo_image_surface_get_stride(mask.get());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) data[std::size_t(y) * stride + x] = 255 - data[std::size_t(y) * stride + x];
    cairo_surface_mark_dirty(mask.get());
    lay(canvas, {6, 7, 11}, mask, strength);
}

void side_darken(const Surface& canvas, bool text_left, double strength) {
    Surface mask = ramp_mask(table(W, [&](int x) { return text_left ? 255 - ramp(x, W) : ramp(x, W); }),
                             std::vector<int>(H, 0));
    lay(canvas, {8, 9, 14}, mask, strength);
}

void bottom_darken(const Surface& canvas, double strength) {
    Surface mask = ramp_mask(std::vector<int>(W, 0), table(H, [](int y) { return ramp(y, H); }));
    lay(canvas, {6, 8, 18}, mask, strength);
}

void corner_darken(const Surface& canvas) {
    Surface mask = ramp_mask(table(W, [](int x) { return static_cast<int>((255 - ramp(x, W)) * 0.45); }),
                             table(H, [](int y) { return static_cast<int>(ramp(y, H) * 0.55); }));
    lay(canvas, {8, 9, 12}, mask, 1.0);
}

Rgb pixel(const Surface& canvas, int x, int y) {
    cairo_surface_flush(canvas.get());
    const unsigned char* data = cairo_image_surface_get_data(canvas.get());
    std::uint32_t p;
    std::memcpy(&p, data + std::size_t(y) * cairo_image_surface_get_stride(canvas.get()) + 4 * x, 4);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

std::uint8_t mask_value(const Surface& mask, int x, int y) {
    cairo_surface_flush(mask.get());
    return cairo_image_surface_get_data(mask.get())[std::size_t(y) * cairo_image_surface_get_stride(mask.get()) + x];
}

vips::VImage to_vips(const Surface& canvas) {
    start_vips();
    return surface_to_vips(canvas);
}

Surface from_vips(const vips::VImage& rgb) {
    Surface s = new_canvas(rgb.width(), rgb.height());
    vips_into_surface(rgb, s);
    return s;
}

void save_jpeg(const vips::VImage& rgb, const std::filesystem::path& path, int quality) {
    start_vips();
    // Without an explicit setting libvips keeps full chroma from quality 90 up; platforms
    // and players expect the usual 4:2:0, and the file stays well under their 2 MB limit.
    VipsBlob* blob = rgb.jpegsave_buffer(vips::VImage::option()
                                             ->set("Q", quality)
                                             ->set("optimize_coding", true)
                                             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                             ->set("strip", true));
    std::size_t size = 0;
    const void* bytes = vips_blob_get(blob, &size);
    std::string data(static_cast<const char*>(bytes), size);
    vips_area_unref(VIPS_AREA(blob));
    files::write_private(path, data);
}

}  // namespace lumar::covers
