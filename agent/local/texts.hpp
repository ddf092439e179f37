// The settings page's own words: the answers of its routes and the texts of the page.
#pragma once

namespace lumar::local::texts {

// Shown when the page's server closed or restarted since the page was opened.
extern const char* const GONE;

// Route answers.
extern const char* const SAVE_REFUSED;
// Each extern declaration gives its constant external linkage; without it a namespace-scope const
// defined in texts.cpp would stay internal there and every caller would fail to link. Each name
// has one definition in texts.cpp, where neither the pointer nor its characters may change.
extern const char* const PAIR_EMPTY;
extern const char* const PAIR_KEY_FIRST;
extern const char* const KEYS_REFUSED;
extern const char* const CONNECT_REFUSED;
extern const char* const HOLD_REFUSED;
extern const char* const RESET_UNSURE;
extern const char* const NOT_HERE;
// The fallback answers; the refusals above name a specific route's case.
extern const char* const FAILED;
extern const char* const UPDATE_FAILED;  // followed by the failure's text

// The page.
extern const char* const PAGE_TITLE;
// Page frame: title, heading, subtitle and the notice that the page is local only.
extern const char* const HEADING;
extern const char* const NO_CHURCH;
extern const char* const LOCAL_ONLY;
extern const char* const STATE_TITLE;
// Row labels; the texts for an empty or locked value of these rows come after them.
extern const char* const ROW_BOT;
extern const char* const ROW_TELEGRAM;
extern const char* const ROW_PAIR;
extern const char* const ROW_PLATFORMS;
extern const char* const ROW_LOCK;
extern const char* const ROW_BALANCE;
extern const char* const ROW_VERSION;
extern const char* const BOT_NONE;
extern const char* const PAIR_NONE;
extern const char* const PLATFORMS_NONE;
extern const char* const LOCK_LOCKED;
extern const char* const LOCK_OPEN_UNTIL;  // followed by the time
extern const char* const STATE_UNREAD;     // followed by the failure's text
extern const char* const PAIR_TITLE;
extern const char* const PAIR_BADGE;
// _SHARED and _OWN are alternative label and hint pairs for the same pairing step.
extern const char* const PAIR_LABEL_SHARED;
extern const char* const PAIR_OPEN_BOT;
// Begins with a colon and goes right after PAIR_OPEN_BOT.
extern const char* const PAIR_OPEN_BOT_TAIL;
extern const char* const PAIR_HINT_SHARED;
extern const char* const PAIR_LABEL_OWN;
extern const char* const PAIR_HINT_OWN;
extern const char* const PAIR_BUTTON;
// Example shape only, not a valid code.
extern const char* const PAIR_PLACEHOLDER;
extern const char* const PAIR_NEXT_HINT;
extern const char* const PUBLIC_BOT_START;  // the service's public bot, opened for pairing
// Said by the page's script.
extern const char* const WAIT;
extern const char* const PAIRED;

// The page's cards and steps.
extern const char* const CHIP_LIVE;
extern const char* const CHIP_LOW;
extern const char* const CHIP_FROM_OBS;
extern const char* const CHIP_WAITING;
extern const char* const CHIP_NONE;
extern const char* const RATE_UNKNOWN;
extern const char* const MBPS;
extern const char* const UPDATE_TITLE;
extern const char* const UPDATE_HINT;
extern const char* const UPDATE_BUTTON;
extern const char* const UPDATE_DONE;
// LOCK_RESET_ASK is the question before a reset; LOCK_LOST and LOCK_LOST_HINT cover having neither
// phone nor code.
extern const char* const LOCK_TITLE;
extern const char* const LOCK_LABEL;
extern const char* const LOCK_PLACEHOLDER;
extern const char* const LOCK_HINT;
extern const char* const LOCK_BUTTON;
extern const char* const LOCK_LOST;
extern const char* const LOCK_LOST_HINT;
extern const char* const LOCK_RESET_BUTTON;
extern const char* const LOCK_RESET_ASK;
extern const char* const PHONE_TOO;
// Platform badges; BADGE_LOCKED goes with STEP_LOCKED.
extern const char* const BADGE_ON;
extern const char* const BADGE_DEAD;
extern const char* const BADGE_OFF;
extern const char* const BADGE_LOCKED;
extern const char* const BADGE_NO_LINK;
extern const char* const BADGE_READY;
extern const char* const STEP_LOCKED;
extern const char* const TELEGRAM_DEAF;
extern const char* const PAIRED_LINE;
// HOLD_ASK holds a literal {title} placeholder.
extern const char* const STRIP_HELD;
extern const char* const STRIP_RELEASE;
extern const char* const STRIP_ON;
extern const char* const STRIP_STOP;
extern const char* const HOLD_ASK;
extern const char* const BUTTON_CONNECT;
extern const char* const BUTTON_RECONNECT;
extern const char* const BUTTON_WAITING;
extern const char* const BUTTON_SAVE;
extern const char* const BUTTON_OPEN;
extern const char* const BUTTON_COPY;
extern const char* const COPIED;
// Ends with a space; YT_WAITING_ON or YT_WAITING_OFF is meant to follow.
extern const char* const YT_WAITING;
extern const char* const YT_WAITING_ON;
extern const char* const YT_WAITING_OFF;
extern const char* const YT_FALLBACK;
extern const char* const YT_SIGN_IN;
extern const char* const YT_OK;
extern const char* const YT_UNSURE;
extern const char* const YT_DEAD;
extern const char* const YT_OFF;
extern const char* const YT_NEED_PROJECT;
// Starts with a space, so it is only appended, never used alone.
extern const char* const YT_PROJECT_TOO;
extern const char* const YT_GUIDE_LEAD;
// Steps 1 to 7 in order; step 4 refers to the three English labels after YT_CHOOSE_HINT.
extern const char* const YT_GUIDE_1;
extern const char* const YT_GUIDE_2;
extern const char* const YT_GUIDE_3;
extern const char* const YT_GUIDE_4;
extern const char* const YT_GUIDE_5;
extern const char* const YT_GUIDE_6;
extern const char* const YT_GUIDE_7;
extern const char* const YT_CHOOSE;
extern const char* const YT_CHOOSE_HINT;
extern const char* const YT_HOME_LABEL;
extern const char* const YT_PRIVACY_LABEL;
extern const char* const YT_DOMAINS_LABEL;
extern const char* const YT_PASTE;
extern const char* const YT_PASTE_HINT;
extern const char* const YT_FILE_TOO_BIG;
extern const char* const RT_WAITING;
extern const char* const RT_OFF;
// RT_HOLDS, a value, then RT_OK_TAIL make one sentence; RT_SOON is followed by RT_EXPIRING_TAIL.
extern const char* const RT_HOLDS;
extern const char* const RT_OK_TAIL;
extern const char* const RT_SOON;
extern const char* const RT_EXPIRING_TAIL;
extern const char* const RT_UNKNOWN;
extern const char* const RT_DEAD;
// Holds a literal {name}; RT_MANUAL_TEXT holds {host} twice.
extern const char* const RT_CHANNEL;
extern const char* const RT_MANUAL;
extern const char* const RT_MANUAL_TEXT;
extern const char* const VK_OFF;
extern const char* const VK_DEAD_UNKNOWN;
// Starts with a space to follow another sentence.
extern const char* const VK_DEAD_TAIL;
// VK_ON needs a word after it, such as VK_ON_EARLIER; VK_COMMUNITY has spaces at both ends.
extern const char* const VK_ON;
extern const char* const VK_ON_EARLIER;
extern const char* const VK_COMMUNITY;
extern const char* const VK_NO_COMMUNITY;
extern const char* const VK_HOW;
extern const char* const VK_WAY_DRESS;
extern const char* const VK_WAY_DRESS_SMALL;
extern const char* const VK_WAY_MINIAPP;
extern const char* const VK_WAY_MINIAPP_SMALL;
// Holds bold tags, so it needs inserting as markup.
extern const char* const VK_DRESS_1;
extern const char* const VK_DRESS_2;
extern const char* const VK_SERVER;
extern const char* const VK_SERVER_NOTE;
extern const char* const VK_SERVER_PLACEHOLDER;
extern const char* const VK_KEY;
extern const char* const VK_DRESS_3;
extern const char* const VK_BUTTON;
extern const char* const VK_DRESS_AFTER;
extern const char* const VK_MINIAPP_TEXT;
extern const char* const VK_MINIAPP_FIELD;
// Lower-case phrases describing a connection way, meant to follow other words.
extern const char* const VK_WAY_TEXT_DRESS;
extern const char* const VK_WAY_TEXT_MINIAPP;
extern const char* const VK_WAY_TEXT_KEY;
extern const char* const VK_WAY_TEXT_TOKEN;
extern const char* const VK_DEAD_KEY;
extern const char* const VK_DEAD_MINIAPP;
extern const char* const VK_DEAD_TOKEN;
extern const char* const OBS_SEEN;
extern const char* const OBS_WAITING;
extern const char* const OBS_NO_RELAY;
// Ends with a colon; OBS_SERVER and OBS_KEY name the values that follow.
extern const char* const OBS_HOWTO;
extern const char* const OBS_SERVER;
extern const char* const OBS_KEY;
extern const char* const OBS_AFTER;
extern const char* const OBS_NO_RELAY_TEXT;
extern const char* const OBS_KEY_FOLD;
extern const char* const OBS_KEY_LABEL;
extern const char* const AIR_TITLE;
extern const char* const AIR_LIVE;
// Both begin with ". ", so the text before them carries no final period.
extern const char* const AIR_LIVE_TAIL;
extern const char* const AIR_WAIT_TAIL;
extern const char* const AIR_NO_LINKS;
extern const char* const AIR_FROM_OBS;
extern const char* const AIR_HELD;
// Holds a literal {v} for the figure.
extern const char* const LOW_SAY;
extern const char* const IMAGE_TITLE;
extern const char* const IMAGE_STORED;
extern const char* const IMAGE_NONE;
extern const char* const IMAGE_FIELD;
extern const char* const IMAGE_BADGE_STORED;
// Generic success answers.
extern const char* const DONE;
extern const char* const TAKEN;

}  // namespace lumar::local::texts
