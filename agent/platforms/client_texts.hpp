// Words of the RUTUBE, YouTube and VK clients that reach people or the log. People see
// error texts and the bot recognises login failures by them, so they stay exactly so.
#pragma once

namespace lumar::platforms::texts {

// RUTUBE
extern const char* const RT_NO_LOGIN;          // no working file
extern const char* const RT_REFUSED;           // {code}
extern const char* const RT_TOO_MANY;
extern const char* const RT_NO_ID;             // {detail}
extern const char* const RT_ANSWER_FIELDS;     // {member names}
extern const char* const RT_ANSWER_EMPTY;
extern const char* const RT_BAD_ID;
extern const char* const RT_KEY_NOT_MOVED;
extern const char* const RT_NOT_THERE_OURS;
extern const char* const RT_NOT_THERE;
extern const char* const RT_SESSION;           // {error}
extern const char* const RT_ASK_FAILED;        // {error}
extern const char* const RT_NOT_PERMANENT;
extern const char* const RT_HIDDEN;
extern const char* const RT_ANSWERED;          // {code}
extern const char* const RT_LOG_COVER;         // {error}
extern const char* const RT_LOG_PERMKEY;       // {error}
extern const char* const RT_LOG_RENEW_NET;     // {error}
extern const char* const RT_LOG_RENEW_NOT;     // {code} {reason}
extern const char* const RT_LOG_RENEW_REFUSED; // {reason}
extern const char* const RT_LOG_RENEW_NO_LOCK;
extern const char* const RT_LOG_NOTIFY_FAILED; // {error}
extern const char* const RT_LOG_CHANNEL;       // {type}
extern const char* const RT_NAG_HEAD;
extern const char* const RT_NAG_LEFT;          // {days}
extern const char* const RT_NAG_GONE;
extern const char* const RT_NAG_TAIL;
extern const char* const RELOGIN_HOW_DEFAULT;

// YouTube
extern const char* const YT_NO_STREAM_TARGET;
extern const char* const YT_STREAM_GONE;
extern const char* const YT_STARTED;
extern const char* const YT_VIDEO_MISSING;
extern const char* const YT_ASK_FAILED;        // {error}
extern const char* const YT_NOT_THERE;
extern const char* const YT_NOT_BOUND;
extern const char* const YT_NO_TITLE;
extern const char* const YT_STREAM_TITLE;
extern const char* const YT_LOGIN_REFUSED;     // {reason}
extern const char* const YT_NO_TOKEN;
extern const char* const YT_NO_COVER;
extern const char* const YT_ANSWERED;          // {status} {message}

// VK
extern const char* const VK_MINIAPP_CREATE;
extern const char* const VK_MINIAPP_PREPARE;
extern const char* const VK_BUSY;              // {error}
extern const char* const VK_ASK_FAILED;        // {error}
extern const char* const VK_NOT_THERE;
extern const char* const VK_NO_COMMUNITY;      // {short name}
extern const char* const VK_NO_USER;
extern const char* const VK_MINIAPP_STATUS;
extern const char* const VK_KEY_STATUS;
extern const char* const VK_LIVE;
extern const char* const VK_RECORDING;
extern const char* const VK_LOG_COVER;         // {error}

}  // namespace lumar::platforms::texts
