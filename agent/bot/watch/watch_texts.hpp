// What the bot says while it keeps watch: the relay's troubles and the stream's arrival,
// the relay commands and manual outputs, the morning check and the announcements in the
// church's groups. Exact Russian texts; read from any thread after start.
#pragma once

#include <array>

namespace lumar::bot {

// The relay as a whole.
extern const char* const RELAY_STUCK_NOTE;
extern const char* const RELAY_RESTART_HOW;
extern const char* const RELAY_STUCK_TEXT;  // {} RELAY_RESTART_HOW
extern const char* const RELAY_STUCK_ITEM;  // {} RELAY_RESTART_HOW
extern const char* const RELAY_BACK_TEXT;
extern const char* const RECEIVER_DOWN_TEXT;
extern const char* const RECEIVER_DOWN_ITEM;
extern const char* const NET_HINT;
extern const char* const STREAM_CAME;       // {} where
extern const char* const UNHOLD_SAY;        // {} names
extern const char* const UNHOLD_TRAY;       // {} names
extern const char* const RELAY_OFF;
// On the service's server nobody sits at the machine: the service restarts the agent,
// and the church sends from its hall with vMix or OBS.
extern const char* const RELAY_STUCK_TEXT_CLOUD;
extern const char* const RELAY_STUCK_ITEM_CLOUD;
extern const char* const NET_HINT_CLOUD;
extern const char* const RELAY_OFF_CLOUD;
inline const char* relay_off(bool cloud) { return cloud ? RELAY_OFF_CLOUD : RELAY_OFF; }

// Targets that do not take the stream.
extern const char* const OWN_TARGET_TITLE;  // {} name
extern const char* const NONE_ACCEPTS;      // {titles} {hint}
extern const char* const ONE_REFUSES;       // {title} {hint}
extern const char* const OTHERS_GO_ON;
extern const char* const ACCEPTS_AGAIN;     // {} title
extern const char* const VK_KEY_HINT;
extern const char* const VK_KEY_HINT_SHARED;
extern const char* const VK_GONE_HINT;
extern const char* const YT_GONE_HINT;
extern const char* const RT_GONE_HINT;
extern const char* const OWN_TARGET_HINT;

// A stream with nothing to carry it to.
extern const char* const LOCK_STREAM;
extern const char* const GO_LINE;
extern const char* const KEYS_LOST;         // {} titles
extern const char* const NO_PLATFORMS;
extern const char* const NO_BROADCAST;
extern const char* const LAST_WAS;          // {} dd.mm or EARLIER
extern const char* const LAST_WAS_GO;
extern const char* const EARLIER;

// Relay commands and manual outputs.
extern const char* const OBS_TEXT;          // {} the server address
extern const char* const NO_TARGETS;
extern const char* const TARGETS_HEAD;
extern const char* const TARGET_LINE;       // {mark} {name} {kind}
extern const char* const KIND_OWN;
extern const char* const KIND_PLATFORM;
extern const char* const RM_BUTTON;         // {} name
extern const char* const OUT_GONE;
extern const char* const OUT_REMOVED;       // {} name
extern const char* const ADD_USAGE;
extern const char* const ADD_DONE;          // {} name
extern const char* const OUT_BAD_URL;
extern const char* const OUT_BAD_KEY;
extern const char* const OUT_BAD_NAME;
extern const char* const OUT_OK;            // {} name
extern const char* const LIVE_OWN_BOT;
extern const char* const LIVE_TEXT;

// The morning check.
extern const char* const MORNING_HEAD;
extern const char* const MORNING_TRAY;      // followed by the first item
extern const char* const LOCK_MORNING;
extern const char* const ALL_OFF_ITEM;
extern const char* const UNKNOWN_ITEM;      // {} title
extern const char* const DISK_ITEM;         // {} free GiB
extern const char* const TG_NET_HINT;
extern const char* const TG_NET_HINT_CLOUD;
extern const char* const NO_BROADCAST_ITEM;
extern const char* const KEYS_UNKNOWN_ITEM; // {} titles

// Announcements.
extern const char* const ANN_HEAD;
extern const std::array<const char*, 12> MONTHS;
extern const char* const MENU_EMPTY;
extern const char* const MENU_HEAD;
extern const char* const NO_RIGHTS;
extern const char* const NAMELESS_CHAT;

}  // namespace lumar::bot
