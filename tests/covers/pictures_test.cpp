/*
 * Tests picture intake: picture_type judges a file's kind by its leading bytes, and fit_cover
 * turns an accepted JPEG, PNG or WebP into a 1920 x 1080 cover or throws PictureError. load_filled
 * fills a frame from a larger picture. The helpers build inputs in memory: flat colour images,
 * JPEG bytes, and hand-made PNG and JPEG files that declare huge sizes while staying tiny, so the
 * limits have to act before decoding. Results are checked by reading pixels back and by the
 * separate identify tool.
 */
#include "agent/covers/pictures.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "agent/covers/raster.hpp"
#include "agent/covers/texts.hpp"
#include "tests/covers/identify.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::covers {
namespace {

using test::identify;

// Binary mode writes the picture bytes unchanged on every platform.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Encodes with libvips' default JPEG settings, then copies the bytes out before releasing the
// blob.
std::string jpeg_bytes(const vips::VImage& image) {
    VipsBlob* blob = image.jpegsave_buffer();
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string out(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// Adds the colour to a black three-band image and casts to 8-bit, giving flat RGB; start_vips
// comes first because this may be the first libvips call in a test.
vips::VImage solid(int w, int h, Rgb c) {
    start_vips();
    return (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + std::vector<double>{double(c.r), double(c.g), double(c.b)})
        .cast(VIPS_FORMAT_UCHAR);
}

// Big-endian, as PNG lengths and dimensions are; each char conversion keeps only the low byte of
// its shift.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Each chunk is the data's length alone, then type and data, then a zlib CRC-32 over type and
// data.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A PNG of a few hundred bytes that declares a huge picture: decoding it would allocate
// width x height x 3 bytes.
std::string png_bomb(std::uint32_t w, std::uint32_t h) {
    // Only 1024 zero bytes are compressed, so the file stays a few hundred bytes whatever w and h
    // declare.
    const std::string raw(1024, '\0');
    std::string packed(compressBound(raw.size()), '\0');
    uLongf packed_size = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    packed.resize(packed_size);
    // IHDR holds the width and height big-endian, followed by five fixed bytes.
    const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
           png_chunk("IEND", "");
}

// A real small JPEG whose frame header is changed to declare 65000 x 65000 pixels.
std::string jpeg_bomb() {
    // Starts from a real encoded picture, so everything except the dimensions stays valid.
    std::string bytes = jpeg_bytes(solid(16, 16, {200, 10, 10}));
    const auto sof = bytes.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    // Offsets 5 and 7 past the marker are the frame header's height and width fields; both become
    // 65000.
    for (std::size_t at : {sof + 5, sof + 7}) {
        bytes[at] = char(0xFD);
        bytes[at + 1] = char(0xE8);
    }
    return bytes;
}

// Covers each accepted kind, a RIFF file that is not WebP, other formats, a JPEG head cut to two
// bytes, and empty input.
TEST(Pictures, TypeIsToldByContentNotByName) {
    struct Case {
        std::string head;
        std::optional<PictureType> type;
    } cases[] = {
        {"\xFF\xD8\xFF\xE0", PictureType::jpeg},
        {std::string("\x89PNG\r\n\x1A\n\0\0", 10), PictureType::png},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), PictureType::webp},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
        {"%PDF-1.7\n", std::nullopt},
        {"GIF89a", std::nullopt},
        {"\xFF\xD8", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(picture_type(c.head), c.type) << c.head;
}

// Each case must throw PictureError with both the expected reason and the exact user text.
TEST(Pictures, RefusesWhatIsNotAPictureOrTooLargeBeforeDecoding) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        PictureError::Reason reason;
        std::string_view text;
    } cases[] = {
        {"pdf.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n", PictureError::Reason::not_picture, NEED_PICTURE},
        {"empty.png", "", PictureError::Reason::not_picture, NEED_PICTURE},
        {"gif.jpg", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", PictureError::Reason::not_picture, NEED_PICTURE},
        {"bomb.png", png_bomb(60000, 60000), PictureError::Reason::too_large, PICTURE_TOO_LARGE},
        {"wide.png", png_bomb(20000, 20000), PictureError::Reason::too_large, PICTURE_TOO_LARGE},
        {"bomb.jpg", jpeg_bomb(), PictureError::Reason::too_large, PICTURE_TOO_LARGE},
        {"cut.jpg", jpeg_bytes(solid(64, 64, {1, 2, 3})).substr(0, 40), PictureError::Reason::broken, PICTURE_BROKEN},
    };
    for (const Case& c : cases) {
        write(dir / c.name, c.bytes);
        try {
            // The file extensions deliberately disagree with the contents, so pdf.jpg and gif.jpg
            // must be refused on their bytes alone.
            fit_cover(dir / c.name, dir / "out.jpg");
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const PictureError& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.name;
            EXPECT_EQ(e.what(), std::string(c.text)) << c.name;
        }
        // Checked after every case, so a refusal at any stage, including a late decode failure,
        // leaves no out.jpg.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg")) << c.name;
    }
    // Confirms the file really is absent, so the next line tests a missing input and not a
    // leftover one.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.jpg"));
    EXPECT_THROW(fit_cover(dir / "missing.jpg", dir / "out.jpg"), PictureError);

    // The byte limit is checked before anything is read.
    write(dir / "big.jpg", jpeg_bytes(solid(64, 64, {1, 2, 3})));
    // A 64 x 64 JPEG is far over 100 bytes, so this limit refuses it by size alone.
    PictureLimits tight;
    tight.max_bytes = 100;
    try {
        fit_cover(dir / "big.jpg", dir / "out.jpg", tight);
        ADD_FAILURE() << "over the byte limit was accepted";
    } catch (const PictureError& e) {
        EXPECT_EQ(e.reason(), PictureError::Reason::too_large);
    }
}

// A PGM and an SVG must fail inside libvips, while a PNG written the same way loads; avg forces
// the pixels to be read, since loading alone may be lazy.
TEST(Pictures, LibvipsItselfRefusesEveryOtherFormat) {
    testing::TempDir dir;
    start_vips();
    write(dir / "grey.pgm", std::string("P5\n2 2\n255\n", 11) + std::string("\x10\x20\x30\x40", 4));
    write(dir / "tiny.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
    for (const char* name : {"grey.pgm", "tiny.svg"})
        EXPECT_THROW(vips::VImage::new_from_file((dir / name).c_str()).avg(), vips::VError) << name;
    solid(4, 4, {1, 2, 3}).pngsave((dir / "ok.png").c_str());
    EXPECT_NO_THROW(vips::VImage::new_from_file((dir / "ok.png").c_str()).avg());
}

TEST(Pictures, PortraitPhoneShotComesOutUprightAndCroppedAtFortyPercent) {
    testing::TempDir dir;
    // Stored sideways as a phone does: 1600 x 1200, left half red, right half blue, with
    // orientation 6 (turn 90 degrees clockwise to view). Viewed upright it is 1200 x 1600
    // with red on top and blue below, the border at 800.
    const vips::VImage stored = solid(800, 1200, {220, 20, 20}).join(solid(800, 1200, {20, 20, 220}),
                                                                     VIPS_DIRECTION_HORIZONTAL);
    vips::VImage tagged = stored.copy();
    tagged.set(VIPS_META_ORIENTATION, 6);
    // Q 95 differs from the quality the cover must have, so the check below cannot pass by
    // carrying over the input's quality.
    tagged.jpegsave((dir / "phone.jpg").c_str(), vips::VImage::option()->set("Q", 95));

    fit_cover(dir / "phone.jpg", dir / "cover.jpg");
    // With default limits, fit_cover writes at quality 90 with 2x2 chroma subsampling.
    EXPECT_EQ(identify(dir / "cover.jpg"), "1920 1080 JPEG 90 2x2,1x1,1x1");
    const vips::VImage out = vips::VImage::jpegload((dir / "cover.jpg").c_str());
    // Scaled by 1.6 to 1920 x 2560; the crop starts at 0.4 x (2560 - 1080) = 592, so the
    // red-blue border lands at 1280 - 592 = 688 (a centred crop would put it at 540).
    auto red = [&](int x, int y) {
        const auto p = out.getpoint(x, y);
        return p[0] > 150 && p[2] < 80;
    };
    auto blue = [&](int x, int y) {
        const auto p = out.getpoint(x, y);
        return p[2] > 150 && p[0] < 80;
    };
    // Rows 20 and 660 lie above the border at 688 and rows 720 and 1060 below it, across the
    // width; a centred crop, with its border at 540, would fail at row 660.
    for (int x : {10, 960, 1900}) {
        EXPECT_TRUE(red(x, 20)) << x;
        EXPECT_TRUE(red(x, 660)) << x;
        EXPECT_TRUE(blue(x, 720)) << x;
        EXPECT_TRUE(blue(x, 1060)) << x;
    }
}

// Alpha, one-band grey and WebP inputs must all become three-band JPEGs of 1920 x 1080, so alpha
// is dropped and grey is expanded.
TEST(Pictures, PngWithAlphaGreyAndWebpAreAccepted) {
    testing::TempDir dir;
    const vips::VImage rgb = solid(300, 200, {30, 160, 90});
    rgb.bandjoin_const({128}).pngsave((dir / "alpha.png").c_str());
    rgb.extract_band(1).pngsave((dir / "grey.png").c_str());
    rgb.webpsave((dir / "pic.webp").c_str());
    for (const char* name : {"alpha.png", "grey.png", "pic.webp"}) {
        fit_cover(dir / name, dir / "cover.jpg");
        const vips::VImage out = vips::VImage::jpegload((dir / "cover.jpg").c_str());
        EXPECT_EQ(out.width(), 1920) << name;
        EXPECT_EQ(out.height(), 1080) << name;
        EXPECT_EQ(out.bands(), 3) << name;
    }
}

TEST(Pictures, GeneratedBackgroundIsCroppedAtItsCentre) {
    testing::TempDir dir;
    // 2752 x 1536 (the service's 2K at 16:9) with a one-pixel-wide marker column in the middle.
    const vips::VImage bg = solid(2752, 1536, {0, 0, 0}).insert(solid(2, 1536, {255, 255, 255}), 1375, 0);
    bg.pngsave((dir / "bg.png").c_str());
    // A fill position of 0.5 must split the crop evenly, keeping the marker that straddles the
    // source's middle at W / 2, with black 20 px to its left.
    const vips::VImage framed = load_filled(dir / "bg.png", W, H, 0.5);
    EXPECT_EQ(framed.width(), W);
    EXPECT_EQ(framed.height(), H);
    EXPECT_GT(framed.getpoint(W / 2, H / 2)[0], 100);
    EXPECT_LT(framed.getpoint(W / 2 - 20, H / 2)[0], 20);
}

}  // namespace
}  // namespace lumar::covers
