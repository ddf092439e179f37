// Pixel work shared by every cover: the frame canvas (a cairo RGB surface), grey masks,
// laying a colour through a mask, ramps, vignette, large blurs and JPEG output.
// Any thread; each Surface belongs to the caller that made it.
#pragma once

#include <cairo.h>
#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace lumar::covers {

inline constexpr int W = 1920;
inline constexpr int H = 1080;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// A cairo drawing context that is destroyed with its scope.
class Pen {
public:
    explicit Pen(const Surface& s) : cr_(cairo_create(s.get())) {}
    ~Pen() { cairo_destroy(cr_); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    operator cairo_t*() const { return cr_; }

private:
    cairo_t* cr_;
};

// An RGB canvas (opaque black) or a grey mask (all 0), W x H unless told otherwise.
Surface new_canvas(int width = W, int height = H);
Surface new_mask(int width = W, int height = H);

// Starts libvips once per process and blocks every image loader but JPEG, PNG and WebP.
void start_vips();

void set_source(cairo_t* cr, Rgb c, double alpha = 1.0);
// Adds the ellipse inscribed in the box (x0, y0)-(x1, y1) to the current path.
void ellipse_path(cairo_t* cr, double x0, double y0, double x1, double y1);
void fill(const Surface& canvas, Rgb c);
// A vertical blend from `top` at the first row to `bottom` at the last.
void vertical_gradient(const Surface& canvas, Rgb top, Rgb bottom);

// Moves every pixel towards `c` by mask/255 x strength.
void lay(const Surface& canvas, Rgb c, const Surface& mask, double strength = 1.0);

// Gaussian blur with standard deviation `radius`. Large radii are computed at a reduced
// scale and enlarged again: the result is a smooth field either way, and it costs a
// fraction of the time.
void blur(const Surface& surface, double radius);

// Where a soft drawing is painted: a field of this size (multiples of 8), of which the
// frame-sized window with its top-left corner at (x, y) is kept.
struct Field {
    int width = W;
    int height = H;
    int x = 0;
    int y = 0;
};

// What `draw` paints (in full-size coordinates) blurred with standard deviation `radius`
// (48 or more), as blur() of a full-size drawing gives it. A blur that wide keeps nothing
// of the detail that painting at full size would add, so the shapes are painted at 1/8 of
// the size, where the blur runs anyway, and only the blurred field is enlarged: the same
// picture at a fraction of the cost. A mask takes its grey levels from the alpha drawn; a
// canvas starts black.
Surface soft_mask(double radius, const std::function<void(cairo_t*)>& draw, const Field& field = {});
Surface soft_canvas(double radius, const std::function<void(cairo_t*)>& draw);

// Darkening and light steps of the cover backgrounds.
void vignette(const Surface& canvas, double strength = 0.55);
void side_darken(const Surface& canvas, bool text_left, double strength = 0.62);
void bottom_darken(const Surface& canvas, double strength = 0.7);
void corner_darken(const Surface& canvas);

Rgb pixel(const Surface& canvas, int x, int y);
std::uint8_t mask_value(const Surface& mask, int x, int y);

// Conversions between a canvas and a 3-band 8-bit libvips image.
vips::VImage to_vips(const Surface& canvas);
Surface from_vips(const vips::VImage& rgb);

// The picture as a baseline JPEG with 4:2:0 chroma, optimised Huffman tables and no
// metadata, written whole (a reader never sees half a file).
void save_jpeg(const vips::VImage& rgb, const std::filesystem::path& path, int quality);

}  // namespace lumar::covers
