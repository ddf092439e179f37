// What the bot says about the phone lock. Constants, read from any thread.
#pragma once

namespace lumar::bot {

extern const char* const LOCK_ENABLE_BUTTON;
extern const char* const LOCK_OPEN_BUTTON;
extern const char* const LOCK_RECOVER_BUTTON;
extern const char* const LOCK_ABOUT;  // {fp}
extern const char* const LOCK_OPEN_ASK;
extern const char* const LOCK_HELPER;
extern const char* const LOCK_ON_TEXT;
extern const char* const LOCK_OFF_TEXT;
extern const char* const LOCK_OPENED;  // {until}
extern const char* const LOCK_CLOSED;
extern const char* const LOCK_WRONG;
extern const char* const LOCK_BROKEN;
extern const char* const LOCK_FAILED;
extern const char* const LOCK_BUSY;
extern const char* const LOCK_ALREADY;
extern const char* const LOCK_NO_LINK;
extern const char* const LOCK_FP_BAD;
extern const char* const LOCK_STALE;
extern const char* const LOCK_ONLY_PC;
extern const char* const LOCK_CODE_BAD;
extern const char* const LOCK_CODE_OK;
extern const char* const LOCK_RESET_OK;
extern const char* const LOCK_RT_FORGOT;
extern const char* const LOCK_RECOVER_HOW;
// The hint the lock page shows to someone without the key.
extern const char* const LOCK_WHERE_CLOUD;

}  // namespace lumar::bot
