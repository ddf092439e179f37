// Times the cover steps people wait for: one template cover of each design, one cover of
// each generated-background layout, and fitting a 48-megapixel phone photo; prints the
// median of several runs of each, JPEG encoding included.
//   cover_bench [RUNS] [FONTS_DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/covers/compose.hpp"
#include "agent/covers/pictures.hpp"
#include "tools/covers/stand_ins.hpp"

namespace covers = lumar::covers;

namespace {

double median_ms(int runs, const std::function<void()>& step) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 5;
    const std::filesystem::path fonts_dir = argc > 2 ? argv[2] : LUMAR_SOURCE_DIR "/assets/fonts";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lumar-cover-bench";
    std::filesystem::create_directories(dir);
    covers::start_vips();
    const auto fonts = covers::Fonts::load(fonts_dir);
    const std::string title = "Как сохранить мир в сердце, когда вокруг всё рушится";
    const std::string subtitle = "Пастор Алексей Иванов";

    const char* designs[] = {"beam/plate", "mesh/line", "poster/center", "stained/center"};
    for (int d = 0; d < 4; ++d) {
        const double ms = median_ms(runs, [&] {
            covers::save_jpeg(covers::to_vips(covers::template_cover(*fonts, {d, 0}, title, subtitle)),
                              dir / "cover.jpg", 92);
        });
        std::printf("template %-16s %7.0f ms\n", designs[d], ms);
    }

    const vips::VImage background = covers::tools::studio_background(false);
    covers::save_jpeg(background, dir / "bg.jpg", 95);
    const std::pair<const char*, covers::StyleLayout> layouts[] = {{"banner", covers::StyleLayout::banner},
                                                                   {"serif", covers::StyleLayout::serif},
                                                                   {"gradient", covers::StyleLayout::gradient},
                                                                   {"plain", covers::StyleLayout::plain}};
    for (const auto& [name, layout] : layouts) {
        const double ms = median_ms(runs, [&] {
            const vips::VImage framed = covers::load_filled(dir / "bg.jpg", covers::W, covers::H, 0.5);
            covers::save_jpeg(covers::to_vips(covers::generated_cover(*fonts, framed, layout, title, subtitle)),
                              dir / "cover.jpg", 92);
        });
        std::printf("generated %-15s %7.0f ms\n", name, ms);
    }

    // A 48-megapixel photo (8000 x 6000, about 10 MB): fine grain over soft shapes, as a
    // phone's main camera makes them.
    const vips::VImage grain =
        vips::VImage::gaussnoise(8000, 6000, vips::VImage::option()->set("mean", 120)->set("sigma", 40))
            .gaussblur(1.2);
    const vips::VImage shade = vips::VImage::xyz(8000, 6000)[0] / 80;
    const vips::VImage photo =
        vips::VImage::bandjoin(std::vector<vips::VImage>{grain + shade, grain * 0.9 + 20, grain * 0.8 + shade / 2})
            .cast(VIPS_FORMAT_UCHAR);
    photo.jpegsave((dir / "photo.jpg").c_str(), vips::VImage::option()->set("Q", 90));
    std::printf("photo of %.1f MB\n", std::filesystem::file_size(dir / "photo.jpg") / 1e6);
    const double ms = median_ms(runs, [&] { covers::fit_cover(dir / "photo.jpg", dir / "fitted.jpg"); });
    std::printf("fit 48 MP JPEG           %7.0f ms\n", ms);
    std::filesystem::remove_all(dir);
    return 0;
}
