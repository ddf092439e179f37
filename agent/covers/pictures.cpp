/*
 * A picture is checked in layers before libvips decodes any pixels. picture_type reads the leading
 * signature bytes. checked_type adds the file size, and checked_header opens the header through
 * the loader of the type found and checks the sides and pixel count. Only then do load_filled and
 * clean_photo run the thumbnail pipeline. Every libvips error on the way becomes PictureError with
 * reason broken.
 */
#include "agent/covers/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "agent/covers/raster.hpp"
#include "agent/covers/texts.hpp"

namespace lumar::covers {

std::optional<PictureType> picture_type(std::string_view head) {
    // Each signature is compared only when the head is long enough, so a short file matches
    // nothing rather than being read past its end.
    if (head.size() >= 3 && head.substr(0, 3) == "\xFF\xD8\xFF") return PictureType::jpeg;
    if (head.size() >= 8 && head.substr(0, 8) == "\x89PNG\r\n\x1A\n") return PictureType::png;
    // For WebP, bytes 4 to 7 are not compared; only the two four-byte tags are.
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return PictureType::webp;
    return std::nullopt;
}

namespace {

PictureType checked_type(const std::filesystem::path& path, const PictureLimits& limits) {
    std::error_code ec;
    // The error_code overload turns a missing or unreadable file into not_picture instead of a
    // filesystem exception.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) throw PictureError(PictureError::Reason::not_picture, NEED_PICTURE);
    if (size > limits.max_bytes) throw PictureError(PictureError::Reason::too_large, PICTURE_TOO_LARGE);
    char head[16] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    // Only the bytes actually read are passed on. The zeroed rest of the buffer can never match a
    // signature, and a file that fails to open reads 0 bytes and gives not_picture.
    const auto type = picture_type(std::string_view(head, static_cast<std::size_t>(in.gcount())));
    if (!type) throw PictureError(PictureError::Reason::not_picture, NEED_PICTURE);
    return *type;
}

// Opens only the header through the loader of the type found by content, so that a file
// named ".jpg" never reaches another loader, and checks the declared size.
vips::VImage checked_header(const std::filesystem::path& path, const PictureLimits& limits) {
    const PictureType type = checked_type(path, limits);
    // libvips is started only after the byte and type checks have passed.
    start_vips();
    vips::VImage header;
    try {
        const auto options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
        switch (type) {
            case PictureType::jpeg: header = vips::VImage::jpegload(path.c_str(), options); break;
            case PictureType::png: header = vips::VImage::pngload(path.c_str(), options); break;
            case PictureType::webp: header = vips::VImage::webpload(path.c_str(), options); break;
        }
    } catch (const vips::VError&) {
        throw PictureError(PictureError::Reason::broken, PICTURE_BROKEN);
    }
    // The pixel count is checked apart from the sides: 12000 x 10000 has both sides under 30000
    // but 120 million pixels, so it is refused.
    const std::uint64_t w = header.width(), h = header.height();
    if (w > std::uint64_t(limits.max_side) || h > std::uint64_t(limits.max_side) || w * h > limits.max_pixels)
        throw PictureError(PictureError::Reason::too_large, PICTURE_TOO_LARGE);
    return header;
}

}  // namespace

vips::VImage load_filled(const std::filesystem::path& path, int w, int h, double anchor_y,
                         const PictureLimits& limits) {
    const vips::VImage header = checked_header(path, limits);
    int orientation = 1;
    // A picture with no orientation tag counts as upright (1).
    if (header.get_typeof(VIPS_META_ORIENTATION) != 0) orientation = header.get_int(VIPS_META_ORIENTATION);
    // Orientations 5 to 8 are quarter turns, so the stored width and height are swapped to get the
    // upright size before scaling.
    const bool turned = orientation >= 5 && orientation <= 8;
    const double src_w = turned ? header.height() : header.width();
    const double src_h = turned ? header.width() : header.height();
    // The larger ratio makes the picture cover the frame rather than fit inside it. For 4000x3000
    // into 1920x1080, the ratios are 0.48 and 0.36, and 0.48 gives 1920x1440.
    const double factor = std::max(w / src_w, h / src_h);
    const int scaled_w = std::max(w, static_cast<int>(std::lround(src_w * factor)));
    // The std::max keeps rounding from ever leaving a side a pixel short of the frame, which
    // extract_area needs.
    const int scaled_h = std::max(h, static_cast<int>(std::lround(src_h * factor)));
    try {
        // The thumbnail path turns the picture upright, lets the JPEG decoder shrink large
        // photos while decoding (fast, and an average, so no moiré), then finishes with Lanczos.
        vips::VImage image = vips::VImage::thumbnail(
            path.c_str(), scaled_w,
            vips::VImage::option()->set("height", scaled_h)->set("size", VIPS_SIZE_FORCE));
        // Grey, CMYK and 16-bit inputs all come out as 3-band 8-bit sRGB: the colourspace, flatten
        // and cast steps each remove one kind of difference.
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.has_alpha()) image = image.flatten();
        image = image.cast(VIPS_FORMAT_UCHAR);
        const int left = (image.width() - w) / 2;
        // The 1920x1440 example has 360 rows to spare; with anchor_y 0.4 the crop starts at row
        // 144.
        const int top = static_cast<int>((image.height() - h) * anchor_y);
        // copy_memory runs the lazy pipeline here, inside the try. A decoding error therefore
        // becomes PictureError now instead of surfacing later in the caller.
        return image.extract_area(left, top, w, h).copy_memory();
    } catch (const vips::VError&) {
        throw PictureError(PictureError::Reason::broken, PICTURE_BROKEN);
    }
}

void fit_cover(const std::filesystem::path& in, const std::filesystem::path& out, const PictureLimits& limits) {
    save_jpeg(load_filled(in, W, H, 0.4, limits), out, 90);
}

void clean_photo(const std::filesystem::path& in, const std::filesystem::path& out, int long_side,
                 const PictureLimits& limits) {
    // The header is thrown away: the call is made only for its checks and throws.
    checked_header(in, limits);
    vips::VImage image;
    try {
        image = vips::VImage::thumbnail(
            in.c_str(), long_side,
            vips::VImage::option()->set("height", long_side)->set("size", VIPS_SIZE_DOWN));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.has_alpha()) image = image.flatten();
        image = image.cast(VIPS_FORMAT_UCHAR).copy_memory();
    } catch (const vips::VError&) {
        throw PictureError(PictureError::Reason::broken, PICTURE_BROKEN);
    }
    save_jpeg(image, out, 90);
}

vips::VImage sharpened(const vips::VImage& rgb) {
    // The difference must go negative, so both images are widened to signed 16-bit before
    // subtracting.
    const vips::VImage original = rgb.cast(VIPS_FORMAT_SHORT);
    const vips::VImage diff = original - rgb.gaussblur(2.2).cast(VIPS_FORMAT_SHORT);
    // The added detail is applied only where the difference is at least 2. Flat areas keep their
    // original values, so fine noise is not strengthened.
    const vips::VImage changed = (diff.abs() >= 2).ifthenelse(original + diff * 0.9, original);
    // The 0.5 rounds to the nearest level, and the cast to 8 bits clips values outside 0..255.
    return (changed + 0.5).cast(VIPS_FORMAT_UCHAR).copy_memory();
}

}  // namespace lumar::covers
