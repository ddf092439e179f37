// ImageMagick's `identify` as an independent judge of the JPEG we write: width, height,
// format, quality and chroma sampling, as "1920 1080 JPEG 92 2x2,1x1,1x1".
#pragma once

#include <filesystem>
#include <string>

namespace lumar::covers::test {

std::string identify(const std::filesystem::path& file);

}  // namespace lumar::covers::test
