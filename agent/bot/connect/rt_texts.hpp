// What the bot and the settings page say about the RUTUBE login window. The chat texts
// are plain unless named as HTML; PAGE_ texts are the settings page's and never sent.
#pragma once

#include <string>

#include "agent/platforms/rutube_login.hpp"

namespace lumar::bot {

extern const char* const RT_NO_BROWSER;
extern const char* const RT_ALREADY;
extern const char* const RT_OPENING;
extern const char* const RT_CRASH;
extern const char* const RT_SAVED_AFTER_CRASH;
extern const char* const RT_NOT_SAVED_AFTER_CRASH;
extern const char* const PAGE_RT_NO_BROWSER;
extern const char* const PAGE_RT_CRASH;
extern const char* const PAGE_RT_NOT_LIVE;
extern const char* const PAGE_RT_NOT_SAVED;
// HTML.
extern const std::string RUTUBE_MANUAL;
extern const std::string RUTUBE_MANUAL_SHARED;

// The chat's word on a window's progress.
std::string rt_event_text(platforms::LoginEvent event);
// The outcome of a login that did not succeed, for the chat and for the settings page.
std::string rt_outcome(const platforms::LoginResult& result);
std::string rt_page_outcome(const platforms::LoginResult& result);

extern const char* const LOG_RT_CHANNEL_FAILED;  // {} error
}  // namespace lumar::bot
