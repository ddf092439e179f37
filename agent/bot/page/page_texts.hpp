// What the settings page hears when it connects a platform, takes values or stops a
// platform's stream, and the page's last words about sign-ins that ended later. Plain
// texts for the page; the lines marked "owner" go to the owner's chat.
#pragma once

namespace lumar::bot {

extern const char* const KEYS_NOT_PAIRED;
extern const char* const KEYS_BAD_VK;
extern const char* const KEYS_NEED_GROUP;
extern const char* const KEYS_NOT_LIVE;
extern const char* const KEYS_VK_OK;
extern const char* const KEYS_RT_OK;
extern const char* const KEYS_YT_OK;
extern const char* const KEYS_BAD_GROUP;
extern const char* const KEYS_VK_GROUP_OK;
extern const char* const KEYS_KIND_NOT_HERE;
extern const char* const LOCK_KEYS_NO;
extern const char* const PAGE_RT_OPENED;
extern const char* const PAGE_RT_ALREADY;
extern const char* const PAGE_YT_NEED_FILE;
extern const char* const PAGE_YT_BAD;
extern const char* const PAGE_YT_WEB;
extern const char* const PAGE_YT_OPENED;
extern const char* const PAGE_YT_FAILED;
extern const char* const PAGE_YT_NOT_OPENED;  // the last word follows
extern const char* const CONNECT_NOT_HERE;

// The church's own key of the image service.
extern const char* const IMAGE_KEY_OK;
extern const char* const IMAGE_KEY_BAD;

// Stopping and starting one platform's stream; {} is the platform's title.
extern const char* const HOLD_NOT_HERE;
extern const char* const HOLD_OFF;
extern const char* const HOLD_NOT_LIVE;
extern const char* const HOLD_NO_TARGET;
extern const char* const HOLD_AGAIN;
extern const char* const HOLD_DONE;
extern const char* const HOLD_DONE_OWNER;
extern const char* const HOLD_NOT_HELD;
extern const char* const HOLD_GOES_AGAIN;
extern const char* const HOLD_GOES_AGAIN_OWNER;
extern const char* const HOLD_LIFTED;
extern const char* const HOLD_LIFTED_OWNER;

}  // namespace lumar::bot
