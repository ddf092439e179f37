// The settings page's own words: the answers of its routes and the texts of the page.
#pragma once

namespace lumar::local::texts {

// Shown when the page's server closed or restarted since the page was opened.
extern const char* const GONE;

// Route answers.
extern const char* const SAVE_REFUSED;
extern const char* const PAIR_EMPTY;
extern const char* const KEYS_REFUSED;
extern const char* const CONNECT_REFUSED;
extern const char* const HOLD_REFUSED;
extern const char* const RESET_UNSURE;
extern const char* const NOT_HERE;
extern const char* const FAILED;
extern const char* const UPDATE_FAILED;  // followed by the failure's text

// The page.
extern const char* const PAGE_TITLE;
extern const char* const HEADING;
extern const char* const NO_CHURCH;
extern const char* const LOCAL_ONLY;
extern const char* const STATE_TITLE;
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
extern const char* const PAIR_LABEL_SHARED;
extern const char* const PAIR_OPEN_BOT;
extern const char* const PAIR_OPEN_BOT_TAIL;
extern const char* const PAIR_HINT_SHARED;
extern const char* const PAIR_LABEL_OWN;
extern const char* const PAIR_HINT_OWN;
extern const char* const PAIR_BUTTON;
extern const char* const PAIR_PLACEHOLDER;
extern const char* const PAIR_NEXT_HINT;
extern const char* const PUBLIC_BOT_START;  // the service's public bot, opened for pairing
// Said by the page's script.
extern const char* const WAIT;
extern const char* const PAIRED;

}  // namespace lumar::local::texts
