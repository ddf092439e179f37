// Pictures from outside (a church's own picture, a preacher's photo, a generated
// background): checked by content and pixel size before anything is decoded, then turned
// upright and scaled and cropped to fill the cover frame. Any thread; blocking.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/base/errors.hpp"

namespace lumar::covers {

// The picture cannot be used; the text says why in words for people.
class PictureError : public Error {
public:
    enum class Reason { not_picture, too_large, broken };
    PictureError(Reason reason, std::string_view text) : Error(std::string(text)), reason_(reason) {}
    std::string kind() const override { return "PictureError"; }
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

struct PictureLimits {
    std::uintmax_t max_bytes = 50u << 20;
    // A 48-megapixel phone photo passes with room to spare; a picture that declares more
    // is refused before a single row of it is decoded.
    std::uint64_t max_pixels = 100'000'000;
    int max_side = 30'000;
};

enum class PictureType { jpeg, png, webp };

// The type told by the file's first bytes, whatever its name says.
std::optional<PictureType> picture_type(std::string_view head);

// The picture turned upright by its EXIF orientation, as 8-bit RGB, scaled with Lanczos to
// cover w x h and cropped there: centred across, `anchor_y` of the spare height from the
// top. Throws PictureError.
vips::VImage load_filled(const std::filesystem::path& path, int w, int h, double anchor_y,
                         const PictureLimits& limits = {});

// A church's own picture as the 1920x1080 cover JPEG (quality 90), cropped at 40 % of its
// spare height, where faces usually sit. Throws PictureError.
void fit_cover(const std::filesystem::path& in, const std::filesystem::path& out, const PictureLimits& limits = {});

// A photo about to leave the computer: decoded, turned upright, at most `long_side` on its
// longer side (never enlarged) and written anew as a JPEG with no metadata at all, so no
// location or camera data goes along. Throws PictureError.
void clean_photo(const std::filesystem::path& in, const std::filesystem::path& out, int long_side = 2048,
                 const PictureLimits& limits = {});

// Unsharp mask: radius 2.2, amount 90 %, threshold 2.
vips::VImage sharpened(const vips::VImage& rgb);

}  // namespace lumar::covers
