// Times the cover steps people wait for: one template cover of each design, one cover of
// each generated-background layout, and fitting a 48-megapixel phone photo; prints the
// median of several runs of each, JPEG encoding included.
//   cover_bench [RUNS] [FONTS_DIR]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "agent/covers/compose.hpp"
#include "agent/covers/pictures.hpp"
#include "tools/covers/stand_ins.hpp"

namespace covers = lumar::covers;

namespace {

// Milliseconds taken by one step: elapsed real time, and processor time summed over all threads of
// the process, so cpu_ms can exceed wall_ms when the image library works on several threads at
// once.
struct Timing {
    double wall_ms;
    double cpu_ms;
};

double cpu_now_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time of the whole process in milliseconds: seconds are multiplied by 1000
    // and microseconds divided by 1000, so 1 s and 250000 µs give 1250 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Medians of wall time and of processor time (all threads): on a busy machine the second
// tells the work itself.
Timing median(int runs, const std::function<void()>& step) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_now_ms();
        step();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(cpu_now_ms() - cpu_start);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    // Each sorted list is read at index size/2 on its own, so wall and cpu may come from different
    // runs. With 4 runs this is the third smallest, the upper of the two middle values; runs is at
    // least 1, so neither list is empty.
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

constexpr const char* USAGE =
    "usage: cover_bench [RUNS] [FONTS_DIR]\n"
    "Times the covers people wait for and the fit of a 48-megapixel photo; prints the\n"
    "median of RUNS runs of each (default 5; fonts from the source tree).\n";

// The run count: a whole number from 1 to 1000, nothing else in the word.
std::optional<int> parse_runs(const char* word) {
    int runs = 0;
    const char* end = word + std::strlen(word);
    auto [at, error] = std::from_chars(word, end, runs);
    // Anything from_chars cannot read or leaves unread is refused: "5x", " 5", "+5" and the empty
    // word all fail, as do 0 and 1001.
    if (error != std::errc() || at != end || runs < 1 || runs > 1000) return std::nullopt;
    return runs;
}

void print(const std::string& what, const Timing& t) {
    std::printf("%-26s %7.0f ms wall %7.0f ms cpu\n", what.c_str(), t.wall_ms, t.cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is checked before the argument count, so "-h" is answered even when more words follow
    // it.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc > 3) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::optional<int> parsed = argc > 1 ? parse_runs(argv[1]) : std::optional<int>(5);
    if (!parsed) {
        std::fprintf(stderr, "cover_bench: RUNS is a whole number from 1 to 1000\n%s", USAGE);
        return 2;
    }
    const int runs = *parsed;
    // LUMAR_SOURCE_DIR has to be a string literal at build time, since it is pasted directly
    // before the fonts subpath.
    const std::filesystem::path fonts_dir = argc > 2 ? argv[2] : LUMAR_SOURCE_DIR "/assets/fonts";
    // Every file goes into one scratch folder under the system temporary directory, and the folder
    // is removed at the end of the run. Each timed step overwrites the same cover.jpg.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lumar-cover-bench";
    std::filesystem::create_directories(dir);
    covers::start_vips();
    const auto fonts = covers::Fonts::load(fonts_dir);
    const std::string title = "Как сохранить мир в сердце, когда вокруг всё рушится";
    const std::string subtitle = "Пастор Алексей Иванов";

    const char* designs[] = {"beam/plate", "mesh/line", "poster/center", "stained/center"};
    for (int d = 0; d < 4; ++d) {
        print(std::string("template ") + designs[d], median(runs, [&] {
                  // The cover is chosen by index d with palette 0. The names in designs only label
                  // the printed line, so they must keep the order of the design indices.
                  covers::save_jpeg(covers::to_vips(covers::template_cover(*fonts, {d, 0}, title, subtitle)),
                                    dir / "cover.jpg", 92);
              }));
    }

    // The background is written once, outside the timed steps. Each timed run therefore includes
    // reading and decoding a JPEG as well as composing and encoding.
    const vips::VImage background = covers::tools::studio_background(false);
    covers::save_jpeg(background, dir / "bg.jpg", 95);
    const std::pair<const char*, covers::StyleLayout> layouts[] = {{"banner", covers::StyleLayout::banner},
                                                                   {"serif", covers::StyleLayout::serif},
                                                                   {"gradient", covers::StyleLayout::gradient},
                                                                   {"plain", covers::StyleLayout::plain}};
    for (const auto& [name, layout] : layouts) {
        print(std::string("generated ") + name, median(runs, [&] {
                  const vips::VImage framed = covers::load_filled(dir / "bg.jpg", covers::W, covers::H, 0.5);
                  covers::save_jpeg(covers::to_vips(covers::generated_cover(*fonts, framed, layout, title, subtitle)),
                                    dir / "cover.jpg", 92);
              }));
    }

    // A 48-megapixel photo (8000 x 6000, about 10 MB): fine grain over soft shapes, as a
    // phone's main camera makes them.
    const vips::VImage grain =
        vips::VImage::gaussnoise(8000, 6000, vips::VImage::option()->set("mean", 120)->set("sigma", 40))
            .gaussblur(1.2);
    // Band 0 of xyz is the x coordinate, so shade rises from 0 at the left edge to about 100 (7999
    // / 80) at the right.
    const vips::VImage shade = vips::VImage::xyz(8000, 6000)[0] / 80;
    // Each channel mixes grain and shade in a different way, so the picture has colour. It is then
    // cast to 8 bits per band for the JPEG.
    const vips::VImage photo =
        vips::VImage::bandjoin(std::vector<vips::VImage>{grain + shade, grain * 0.9 + 20, grain * 0.8 + shade / 2})
            .cast(VIPS_FORMAT_UCHAR);
    photo.jpegsave((dir / "photo.jpg").c_str(), vips::VImage::option()->set("Q", 90));
    std::printf("photo of %.1f MB\n", std::filesystem::file_size(dir / "photo.jpg") / 1e6);
    // The timed step covers all of fit_cover, from reading photo.jpg to writing fitted.jpg.
    print("fit 48 MP JPEG", median(runs, [&] { covers::fit_cover(dir / "photo.jpg", dir / "fitted.jpg"); }));
    std::filesystem::remove_all(dir);
    return 0;
}
