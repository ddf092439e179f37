// What the bot says about sealed input and keys sent to the chat, and the hints the
// service's page shows for each kind. Constants, read from any thread.
#pragma once

#include <string_view>

namespace lumar::bot {

// The page's head line and the hint for the page, by kind; empty for an unknown kind.
std::string_view seal_head(std::string_view kind);
std::string_view seal_hint(std::string_view kind);

extern const char* const SEAL_HOW;  // {head} {fp}
extern const char* const SEAL_BUTTON;
extern const char* const SEAL_AGAIN_BUTTON;
extern const char* const SEAL_NO_LINK;
extern const char* const SEAL_TOO_MANY;
extern const char* const SEAL_FP_BAD;
extern const char* const SEAL_EXPIRED;
extern const char* const SEAL_BROKEN;
extern const char* const SEAL_FAILED;
extern const char* const KEY_IN_CHAT;  // {gone}
extern const char* const KEY_IN_CHAT_GONE;
extern const char* const KEY_IN_CHAT_STAYS;

}  // namespace lumar::bot
