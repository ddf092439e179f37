// A picture a person sends the bot: a photo (its largest size) or a file that says it is
// an image, fetched from Telegram and kept only when its bytes are really JPEG, PNG or
// WebP. Event loop only; the file is written on a worker.
#pragma once

#include <filesystem>
#include <optional>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// What came of the message.
enum class PictureIn { saved, none, fetch_failed };

// Saves the message's picture at `dest`. `none` when the message carries no picture (or
// bytes that are no picture); `fetch_failed` has already been answered and logged.
awaitable<PictureIn> take_picture(Env& env, telegram::Context& ctx, std::filesystem::path dest);

}  // namespace lumar::bot
