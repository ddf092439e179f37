// The settings page's way into the bot's flows: connecting RUTUBE and YouTube, values
// typed on the page, and the church's own image-service key. The page's thread calls the
// `_from_page` entries, which hand the work to the event loop and wait for it; the work's
// chat messages go to the owner's chat as usual, and the page gets a short answer of its
// own. Values typed on the page never appear in an answer or in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "agent/app/page_note.hpp"
#include "agent/bot/core/env.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds PAGE_CONNECT_WAIT{60};
inline constexpr std::chrono::seconds PAGE_KEYS_WAIT{120};
// How long the page's request waits for the Google sign-in address.
inline constexpr std::chrono::seconds PAGE_YT_WAIT{30};
inline constexpr const char* IMAGE_KEY_KIND = "image_key";

using PageReply = app::PageNote;
using PageFields = app::PageFields;

// The page's thread. A UserError carries a text for people; any other failure, a wait
// that ran out included, is not for people (the work then goes on and reports to the chat).
PageReply connect_from_page(Env& env, const std::string& name);
PageReply keys_from_page(Env& env, const std::string& kind, const PageFields& fields);

// The same on the event loop.
awaitable<PageReply> connect_apply(Env& env, std::string name);
awaitable<PageReply> keys_apply(Env& env, std::string kind, PageFields fields);

// Starts a Google sign-in whose chat texts go to `chat` and waits up to PAGE_YT_WAIT for
// its address, which is then opened in this computer's browser. No address: the sign-in
// ended or stalled first, and `said` is the last thing the bot said of it (tags dropped).
struct PageSigninStart {
    std::string address{};
    std::string said{};
};
awaitable<PageSigninStart> yt_login_from_page(Env& env, std::int64_t chat, std::int64_t user);

// Opens the address in this computer's default browser. Blocking: a worker thread.
void open_browser(app::AgentContext* ctx, std::string address);

}  // namespace lumar::bot
