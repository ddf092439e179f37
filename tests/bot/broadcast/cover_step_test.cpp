// The cover step with pictures people send: what is no picture is refused by its bytes,
// a big phone photo becomes the cover while the bot keeps answering others, and a
// helper of the shared bot sees only the free ways.
#include <gtest/gtest.h>

#include <vips/vips8>

#include "agent/base/files.hpp"
#include "agent/bot/broadcast/cover_step.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/covers/pictures.hpp"
#include "agent/covers/raster.hpp"
#include "tests/bot/platform_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;

void to_cover_step(BotWorld& w, std::int64_t user) {
    w.send(user, BTN_NEW);
    w.send(user, "Служение");
    w.send(user, "-");
    w.send(user, "завтра 10");
}

State state(BotWorld& w, std::int64_t user) { return state_of(w.dispatcher.conversations().at(user, user)); }

std::vector<std::string> inline_texts(const testing::Sent& s) {
    std::vector<std::string> out;
    for (const auto& row : s.markup["inline_keyboard"])
        for (const auto& b : row) out.push_back(b["text"]);
    return out;
}

// A phone photo of that size: a gradient, so the decoder has real work.
std::string phone_jpeg(int w, int h) {
    covers::start_vips();
    vips::VImage x = vips::VImage::xyz(w, h);
    vips::VImage band = (x[0] * 255.0 / w).cast(VIPS_FORMAT_UCHAR);
    vips::VImage rgb = band.bandjoin(band).bandjoin(band);
    VipsBlob* blob = rgb.jpegsave_buffer(vips::VImage::option()->set("Q", 80));
    std::size_t size = 0;
    const void* bytes = vips_blob_get(blob, &size);
    std::string out(static_cast<const char*>(bytes), size);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// A photo whose brightness runs from `left` at its left edge to `right` at its right edge,
// stored turned by `orientation` as a phone does (6: the camera was held upright).
std::string gradient_jpeg(int w, int h, double left, double right, int orientation = 1) {
    covers::start_vips();
    vips::VImage x = vips::VImage::xyz(w, h);
    vips::VImage band = (x[0] * ((right - left) / w) + left).cast(VIPS_FORMAT_UCHAR);
    vips::VImage rgb = band.bandjoin(band).bandjoin(band).copy();
    if (orientation != 1) rgb.set(VIPS_META_ORIENTATION, orientation);
    VipsBlob* blob = rgb.jpegsave_buffer(vips::VImage::option()->set("Q", 85));
    std::size_t size = 0;
    const void* bytes = vips_blob_get(blob, &size);
    std::string out(static_cast<const char*>(bytes), size);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

json photo_document(BotWorld& w, const std::string& bytes, const std::string& unique) {
    return {{"document", {{"file_id", w.telegram.add_file(bytes)}, {"file_unique_id", unique},
                          {"file_name", "IMG_" + unique + ".jpg"}, {"mime_type", "image/jpeg"}}}};
}

std::string cover_of(BotWorld& w, std::int64_t user) {
    return w.dispatcher.conversations().at(user, user).data().value("cover", "");
}

// The cover as it is now: read from its bytes, since the image library would answer a
// second read of the same name from its cache.
vips::VImage cover_image(const std::string& cover) {
    static std::vector<std::string> kept;  // the library may keep pointing into the bytes
    kept.push_back(files::read(cover).value_or(""));
    return vips::VImage::new_from_buffer(kept.back(), "");
}

// Mean brightness of a column of the cover, 0..255.
double column_mean(const std::string& cover, int x) {
    auto image = cover_image(cover);
    return image.extract_area(x, 0, 1, image.height()).extract_band(0).avg();
}

TEST(CoverStep, WhatIsNoPictureIsRefusedAndTheStepWaitsForAnother) {
    BotWorld w;
    w.pair();
    w.bind({"vk"});
    to_cover_step(w, BotWorld::OWNER);
    w.press(BotWorld::OWNER, "cov_own");
    ASSERT_EQ(state(w, BotWorld::OWNER), State::new_stream_cover_wait);
    const std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n";
    struct Case {
        const char* what;
        json fields;
    };
    const std::vector<Case> cases = {
        {"a PDF file", {{"document", {{"file_id", w.telegram.add_file(pdf)}, {"file_unique_id", "u1"},
                                      {"file_name", "программа.pdf"}, {"mime_type", "application/pdf"}}}}},
        {"a PDF named as a picture", {{"document", {{"file_id", w.telegram.add_file(pdf)}, {"file_unique_id", "u2"},
                                                     {"file_name", "cover.JPG"}, {"mime_type", "image/jpeg"}}}}},
        {"a PDF sent as a photo", {{"photo", {{{"file_id", w.telegram.add_file(pdf)}, {"file_unique_id", "u3"},
                                               {"width", 90}, {"height", 60}}}}}},
        {"text", {{"text", "вот"}}},
    };
    for (const auto& c : cases) {
        w.handle(w.message(BotWorld::OWNER, c.fields));
        EXPECT_EQ(w.sent().back().text, NEED_IMAGE) << c.what;
        EXPECT_EQ(state(w, BotWorld::OWNER), State::new_stream_cover_wait) << c.what;
    }
    EXPECT_TRUE(w.telegram.seen("sendPhoto").empty());
    EXPECT_EQ(cover_of(w, BotWorld::OWNER), "");
}

// The status press checks the platforms, here the fakes on loopback.
TEST(CoverStep, A48MegapixelPhotoBecomesTheCoverWhileOthersAreAnswered) {
    testing::PlatformWorld p;
    BotWorld& w = *p.world;
    p.walk_to_cover("Служение", "-");
    w.press(BotWorld::OWNER, "cov_own");
    const std::string file = w.telegram.add_file(phone_jpeg(8000, 6000));
    auto photo = w.message(BotWorld::OWNER, {{"document", {{"file_id", file}, {"file_unique_id", "big"},
                                                          {"file_name", "IMG_0001.jpg"}, {"mime_type", "image/jpeg"}}}});
    auto status = w.button(BotWorld::HELPER, "status");

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::optional<clock::duration> photo_took, answered;
    auto handle_photo = [&]() -> awaitable<void> {
        co_await w.dispatcher.handle(photo);
        photo_took = clock::now() - start;
    };
    // The helper's first answer, looked for every 10 ms for at most 30 s.
    auto watch = [&]() -> awaitable<void> {
        for (int i = 0; i < 3000 && !answered; ++i) {
            for (const auto& m : w.sent())
                if (m.chat == BotWorld::HELPER && m.text == CHECKING) answered = clock::now() - start;
            co_await sleep_for(std::chrono::milliseconds(10));
        }
    };
    w.link.run([&]() -> awaitable<void> { co_await (handle_photo() && w.dispatcher.handle(status) && watch()); },
               std::chrono::seconds(60));

    ASSERT_TRUE(answered && photo_took);
    EXPECT_LT(*answered, std::chrono::seconds(1));
    EXPECT_LT(*answered, *photo_took) << "the status press waited for the photo";
    auto cover = vips::VImage::new_from_file(cover_of(w, BotWorld::OWNER).c_str());
    EXPECT_EQ(cover.width(), 1920);
    EXPECT_EQ(cover.height(), 1080);
    auto photos = w.telegram.seen("sendPhoto");
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].fields.value("caption", ""), OWN_ACCEPTED);
    EXPECT_EQ(p.state(), State::new_stream_confirm);
    std::cout << "photo " << std::chrono::duration_cast<std::chrono::milliseconds>(*photo_took).count()
              << " ms, status answered in " << std::chrono::duration_cast<std::chrono::milliseconds>(*answered).count()
              << " ms\n";
}

// The preacher's photo goes to the image service or the service's server only upright,
// small enough and without any of the camera's metadata.
TEST(CoverStep, ThePreacherPhotoLeavesUprightSmallAndWithoutMetadata) {
    testing::TempDir dir;
    covers::start_vips();
    vips::VImage x = vips::VImage::xyz(4000, 3000);
    vips::VImage band = (x[0] * 255.0 / 4000).cast(VIPS_FORMAT_UCHAR);
    vips::VImage photo = band.bandjoin(band).bandjoin(band).copy();
    photo.set(VIPS_META_ORIENTATION, 6);
    photo.jpegsave((dir / "in.jpg").c_str());
    ASSERT_EQ(vips::VImage::new_from_file((dir / "in.jpg").c_str()).get_int(VIPS_META_ORIENTATION), 6);

    covers::clean_photo(dir / "in.jpg", dir / "out.jpg");
    auto out = vips::VImage::new_from_file((dir / "out.jpg").c_str());
    EXPECT_EQ(out.width(), 1536);
    EXPECT_EQ(out.height(), 2048) << "turned upright by its orientation";
    EXPECT_EQ(out.get_typeof(VIPS_META_EXIF_NAME), 0) << "no camera data";
    EXPECT_EQ(out.get_typeof(VIPS_META_ORIENTATION), 0);
    EXPECT_THROW(covers::clean_photo(dir / "in.pdf", dir / "x.jpg"), covers::PictureError);
}

// A phone photo taken upright carries its turn in its metadata; the next picture, sent
// the same way, must be read as it is and not as the one before it.
TEST(CoverStep, APictureAfterATurnedPhoneShotIsReadAsItIs) {
    testing::PlatformWorld p;
    BotWorld& w = *p.world;
    struct Shot {
        const char* what;
        std::string bytes;
        double left, right;  // brightness expected at the cover's edges
    } shots[] = {
        {"an upright shot stored turned", gradient_jpeg(4000, 3000, 40, 40, 6), 40, 40},
        {"an upright 3000x4000 photo", gradient_jpeg(3000, 4000, 10, 245), 10, 245},
        {"a wide photo", gradient_jpeg(1600, 900, 245, 10), 245, 10},
    };
    int n = 0;
    for (const auto& shot : shots) {
        p.walk_to_cover("Служение", "-");
        w.press(BotWorld::OWNER, "cov_own");
        w.handle(w.message(BotWorld::OWNER, photo_document(w, shot.bytes, "s" + std::to_string(++n))));
        ASSERT_EQ(p.state(), State::new_stream_confirm) << shot.what << ": " << w.sent().back().text;
        std::string cover = cover_of(w, BotWorld::OWNER);
        auto image = cover_image(cover);
        EXPECT_EQ(image.width(), 1920) << shot.what;
        EXPECT_EQ(image.height(), 1080) << shot.what;
        EXPECT_NEAR(column_mean(cover, 2), shot.left, 12) << shot.what;
        EXPECT_NEAR(column_mean(cover, 1917), shot.right, 12) << shot.what;
        w.press(BotWorld::OWNER, "cancel");
    }
}

// The owner and a helper each send their own picture at the same moment: each gets a
// cover of their own picture.
TEST(CoverStep, PicturesOfTwoPeopleAtOnceStayTheirOwn) {
    testing::PlatformWorld p;
    BotWorld& w = *p.world;
    for (auto user : {BotWorld::OWNER, BotWorld::HELPER}) {
        w.send(user, BTN_NEW);
        w.send(user, "Служение");
        w.send(user, "-");
        w.send(user, "завтра 10");
        w.press(user, "cov_own");
        ASSERT_EQ(state(w, user), State::new_stream_cover_wait) << user;
    }
    auto dark = w.message(BotWorld::OWNER, photo_document(w, gradient_jpeg(2400, 1800, 20, 20), "dark"));
    auto light = w.message(BotWorld::HELPER, photo_document(w, gradient_jpeg(1800, 2400, 230, 230, 6), "light"));
    w.link.run([&]() -> awaitable<void> { co_await (w.dispatcher.handle(dark) && w.dispatcher.handle(light)); },
               std::chrono::seconds(60));
    ASSERT_EQ(state(w, BotWorld::OWNER), State::new_stream_confirm);
    ASSERT_EQ(state(w, BotWorld::HELPER), State::new_stream_confirm);
    std::string owner_cover = cover_of(w, BotWorld::OWNER), helper_cover = cover_of(w, BotWorld::HELPER);
    EXPECT_NE(owner_cover, helper_cover);
    EXPECT_NEAR(column_mean(owner_cover, 960), 20, 12);
    EXPECT_NEAR(column_mean(helper_cover, 960), 230, 12);
}

// A title of emoji alone would leave the cover without a word: the day stands in.
TEST(CoverTitle, WithoutALetterTheDaySpeaks) {
    struct Case {
        const char* title;
        const char* when;
        const char* set;
    } cases[] = {
        {"🙏🕊️✝️", "2026-04-12T10:00", "Воскресенье, 12 апреля"},
        {"🔥🔥", "2026-01-10T18:30", "Суббота, 10 января"},
        {"🙏 Пасха", "2026-04-12T10:00", "🙏 Пасха"},
        {"1️⃣ часть", "2026-04-12T10:00", "1️⃣ часть"},
        {"🙏", "", "🙏"},
    };
    for (const auto& c : cases) EXPECT_EQ(cover_title(c.title, c.when), c.set) << c.title;
}

TEST(CoverStep, TheMenuFollowsTheRoleAndTheBalance) {
    BotWorld w(false);
    w.pair();
    w.bind({"vk"});
    w.set_meta("zivaz", 5);
    to_cover_step(w, BotWorld::OWNER);
    auto owner_menu = w.sent().back();
    EXPECT_EQ(owner_menu.text, "Обложка:\n\nНа вашем таланте: 5 лепт.");
    EXPECT_EQ(inline_texts(owner_menu),
              (std::vector<std::string>{"🎨 Нейросетью — 8 лепт", BTN_COV_TPL, "👤 Фото проповедника + фон — 16 лепт",
                                        BTN_COV_OWN, BTN_COV_NO}));
    to_cover_step(w, BotWorld::HELPER);
    auto helper_menu = w.sent().back();
    EXPECT_EQ(helper_menu.text, COVER_MENU);
    EXPECT_EQ(inline_texts(helper_menu), (std::vector<std::string>{BTN_COV_TPL, BTN_COV_OWN, BTN_COV_NO}));
}

}  // namespace
}  // namespace lumar::bot
