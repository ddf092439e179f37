#include "tools/covers/stand_ins.hpp"

#include "agent/covers/raster.hpp"

namespace lumar::covers::tools {

vips::VImage studio_background(bool person_left) {
    start_vips();
    Surface canvas = new_canvas();
    vertical_gradient(canvas, {40, 48, 70}, {12, 14, 22});
    vips::VImage image = to_vips(canvas);
    // The figure: fine noise is what a sharp subject looks like to the edge detector.
    const int fw = W / 3, fh = H * 3 / 4;
    vips::VImage noise = vips::VImage::gaussnoise(fw, fh, vips::VImage::option()->set("mean", 150)->set("sigma", 45));
    vips::VImage figure = vips::VImage::bandjoin(std::vector<vips::VImage>{noise, noise * 0.8, noise * 0.7}).cast(VIPS_FORMAT_UCHAR);
    const int x = person_left ? W / 12 : W - W / 12 - fw;
    return image.insert(figure, x, H - fh).copy_memory();
}

}  // namespace lumar::covers::tools
