// What the Telegram link says to people (tray notes, settings page lines) and the
// fixed error sentences. Read from any thread after start; defined in texts.cpp.
// Owns nothing.
#pragma once

namespace lumar::telegram {

extern const char* const TRAY_NOTE;
extern const char* const DOWN_TEXT;
extern const char* const REFUSED_NOTE_NEW;
extern const char* const REFUSED_NOTE_OFF;
extern const char* const REFUSED_TEXT_NEW;
extern const char* const REFUSED_TEXT_OFF;
extern const char* const BAD_TOKEN_NOTE;
extern const char* const BAD_TOKEN_TEXT;
extern const char* const SHARED_NEW_NOTE;
extern const char* const SHARED_NEW_TEXT;
extern const char* const SHARED_OFF_NOTE;
extern const char* const SHARED_OFF_TEXT;
extern const char* const REFUSED_WHY;

extern const char* const CHECKING_TEXT;
extern const char* const ALIVE_DIRECT_TEXT;
extern const char* const ALIVE_RELAY_TEXT;
extern const char* const ALIVE_CUSTOM_TEXT;

// Names of the paths in log lines.
extern const char* const PATH_DIRECT;
extern const char* const PATH_RELAY;
extern const char* const PATH_CUSTOM;

extern const char* const FILE_REFUSED;
// Followed by the answer's status.
extern const char* const FILE_STATUS;
// Followed by the failure's kind.
extern const char* const FILE_NETWORK;

// Tray notices when the route goes down or the bot key is refused.
extern const char* const NOTICE_SHARED_DOWN;
extern const char* const NOTICE_DOWN_NOT_PAIRED;
extern const char* const NOTICE_DOWN_REFUSED;
extern const char* const NOTICE_DOWN;
extern const char* const NOTICE_BAD_TOKEN;

}  // namespace lumar::telegram
