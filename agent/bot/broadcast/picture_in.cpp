/*
 * Turns a chat message into a saved picture file. picture_id picks a file id from the message, and
 * take_picture fetches that file through the bot, checks its first bytes with covers::picture_type
 * and hands the write to a worker. A failed fetch is logged and answered here, so callers act only
 * on the returned PictureIn. A message without a picture, or with bytes that are not a picture,
 * yields none and gets no reply.
 */
#include "agent/bot/broadcast/picture_in.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cctype>

#include "agent/base/errors.hpp"
#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/covers/pictures.hpp"

namespace lumar::bot {

namespace {

// The name is taken by value, so lowercasing leaves the caller's string alone. "PHOTO.JPG" becomes
// "photo.jpg" and matches; only the ending counts.
bool image_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* ext : {".jpg", ".jpeg", ".png", ".webp"})
        if (name.ends_with(ext)) return true;
    return false;
}

// The file id of the picture in the message, or empty.
std::string picture_id(const telegram::Message& message) {
    if (!message.photo.empty()) {
        // Pixel areas are compared in 64 bits so that width times height cannot overflow int. Of
        // 90x90 and 1280x720, the second wins.
        auto largest = std::max_element(message.photo.begin(), message.photo.end(), [](const auto& a, const auto& b) {
            return std::int64_t(a.width) * a.height < std::int64_t(b.width) * b.height;
        });
        return largest->file_id;
    }
    if (message.document) {
        const auto& doc = *message.document;
        // A document counts when either its MIME type or its name says image. The bytes themselves
        // are checked later, in take_picture.
        if (doc.mime_type.starts_with("image/") || image_name(doc.file_name)) return doc.file_id;
    }
    return {};
}

void write_picture(const std::filesystem::path& dest, const std::string& bytes) {
    files::make_private_dir(dest.parent_path());
    files::write_private(dest, bytes);
}

}  // namespace

awaitable<PictureIn> take_picture(Env& env, telegram::Context& ctx, std::filesystem::path dest) {
    std::string id = picture_id(*ctx.message);
    if (id.empty()) co_return PictureIn::none;
    std::string bytes;
    bool failed = false;
    try {
        auto file = co_await env.bot.get_file(id);
        bytes = co_await env.bot.download(file);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, fmt::runtime(LOG_FETCH_FAILED), error_kind(e));
        failed = true;
    }
    // The reply is sent after the catch block because co_await is not allowed inside a handler.
    if (failed) {
        co_await reply(env, ctx, FETCH_FAILED, plain());
        co_return PictureIn::fetch_failed;
    }
    // A file named ".jpg" that holds a PDF is no picture, whatever its name says.
    if (!covers::picture_type(std::string_view(bytes).substr(0, 16))) co_return PictureIn::none;
    // The bytes are moved into the bound call, so the coroutine no longer holds them from here on.
    auto write = std::bind(write_picture, dest, std::move(bytes));
    co_await on_worker(env.ctx.workers, std::move(write));
    co_return PictureIn::saved;
}

}  // namespace lumar::bot
