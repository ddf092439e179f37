// The key-in-chat filter of shared mode: every message passes through the service's
// server, so a text that looks like a platform key counts as exposed. It is deleted at
// once, never parsed, and the person is sent to the sealed page instead. Event loop only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/conversation.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// The kind of secret a message looks like ("vk_key", "rutube_manual", "google_app",
// "other", and "yt_url" in cloud mode), or nothing. `document` is an attached file's
// name; the conversation says which dialog waits for what.
std::optional<std::string> key_kind(std::string_view text, std::string_view document,
                                    const telegram::Conversation& conversation, bool cloud);

// The filter in front of every handler: in shared mode, whether the message looks like a key.
bool key_filter(Env& env, const telegram::Context& ctx);

// Deletes the message, says why, and opens sealed input when the kind has a page.
awaitable<void> key_in_chat(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
