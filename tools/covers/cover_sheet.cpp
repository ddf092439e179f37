// Renders every template design and every generated-background layout for a few
// telling titles into one contact sheet (and each cover at full size beside it), so that
// a person can look at all of them at once.
//   cover_sheet OUT_DIR [FONTS_DIR]
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "agent/covers/compose.hpp"
#include "tools/covers/stand_ins.hpp"

namespace covers = lumar::covers;

namespace {

// One row of the sheet. name becomes the prefix of each full-size file, as in "long-banner.jpg".
struct Sample {
    std::string name;
    std::string title;
    std::string subtitle;
};

// The titles range from one short word, through a title of many lines and text with combining
// marks, to a single very long word paired with a long subtitle.
const std::vector<Sample> SAMPLES = {
    {"short", "Вера", "Пастор Алексей Иванов"},
    {"long", "Как сохранить мир в сердце, когда вокруг всё рушится и никто не слышит твоей молитвы",
     "Пастор Алексей Иванов"},
    // "й" and "ё" typed as a letter plus a combining mark, as some keyboards send them.
    {"yo-yi", "Ещё раз о мое\u0308м пути домо\u0438\u0306", "Андре\u0438\u0306 Семёнов, служение прославления"},
    {"long-word", "Превысокомногорассмотрительствующий", "Служение в воскресенье, начало в 10:00, малый зал, второй этаж"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: cover_sheet OUT_DIR [FONTS_DIR]\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::filesystem::path fonts_dir = argc > 2 ? argv[2] : LUMAR_SOURCE_DIR "/assets/fonts";
    std::filesystem::create_directories(out);
    covers::start_vips();
    const auto fonts = covers::Fonts::load(fonts_dir);
    const vips::VImage person_right = covers::tools::studio_background(false);
    const vips::VImage person_left = covers::tools::studio_background(true);

    std::vector<vips::VImage> cells;
    int columns = 0;
    for (const Sample& s : SAMPLES) {
        std::vector<std::pair<std::string, covers::Surface>> row;
        for (int d = 0; d < 4; ++d) {
            // cells gains 8 cells per finished row, so cells.size() / 8 is the current row's
            // index. Each row therefore moves every design on to its next palette, wrapping
            // around; with 3 palettes, the fourth sample is back at palette 0.
            const int palette = static_cast<int>(cells.size() / 8) % covers::free_set()[d].palettes.size();
            row.emplace_back("design" + std::to_string(d),
                             covers::template_cover(*fonts, {d, palette}, s.title, s.subtitle));
        }
        // The serif layout gets the figure on the left and the others get it on the right, so both
        // placements appear on every row.
        row.emplace_back("banner", covers::generated_cover(*fonts, person_right, covers::StyleLayout::banner, s.title,
                                                           s.subtitle));
        row.emplace_back("serif", covers::generated_cover(*fonts, person_left, covers::StyleLayout::serif, s.title,
                                                          s.subtitle));
        row.emplace_back("gradient", covers::generated_cover(*fonts, person_right, covers::StyleLayout::gradient,
                                                             s.title, s.subtitle));
        row.emplace_back("plain", covers::generated_cover(*fonts, person_right, covers::StyleLayout::plain, s.title,
                                                          s.subtitle));
        // Every row has the same 8 entries, so the last row's count serves as the column count for
        // arrayjoin.
        columns = static_cast<int>(row.size());
        for (auto& [kind, canvas] : row) {
            const vips::VImage image = covers::to_vips(canvas);
            covers::save_jpeg(image, out / (s.name + "-" + kind + ".jpg"), 92);
            // Each cover is shrunk to a quarter, then set 4 pixels in from the top left of a 488 x
            // 278 frame, which leaves a gap between neighbours on the sheet.
            cells.push_back(image.resize(0.25).embed(4, 4, 488, 278));
        }
    }
    // arrayjoin fills each row with that many cells, left to right, so each sample becomes one row
    // in SAMPLES order.
    covers::save_jpeg(vips::VImage::arrayjoin(cells, vips::VImage::option()->set("across", columns)),
                      out / "sheet.jpg", 90);
    std::cout << (out / "sheet.jpg").string() << "\n";
    return 0;
}
