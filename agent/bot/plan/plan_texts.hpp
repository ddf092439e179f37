// The plan's words to people. Placeholders are fmt's named fields.
#pragma once

namespace lumar::bot {

extern const char* const PLAN_VK_LATER;
extern const char* const PLAN_EMPTY;
extern const char* const PLAN_GONE;
extern const char* const PLAN_ASK_WHEN;       // {n} {hm} {day} {title}
extern const char* const PLAN_BAD_WHEN;
extern const char* const PLAN_TOO_EARLY;      // {title} {when}
extern const char* const PLAN_NO_NEXT;
extern const char* const PLAN_LIVE_ASK;       // {cur} {nxt}
extern const char* const PLAN_SWITCHED;       // {title} {when}
extern const char* const PLAN_SWITCHED_LIVE;  // {title}
extern const char* const PLAN_RETRY;
extern const char* const PLAN_GAVE_UP;        // {title} {plat} {why}
extern const char* const PLAN_RETRY_GONE;
extern const char* const PLAN_NOT_DEL;

extern const char* const PLAN_PART_OF;        // {n} {when}
extern const char* const PLAN_WHEN_AT;        // {hm} {day}
extern const char* const PLAN_WHEN_AFTER;
extern const char* const PLAN_NOW_CURRENT;    // {title} {when}
extern const char* const PLAN_NEW_EVENT;      // {title}
extern const char* const PLAN_BTN_SECOND;
extern const char* const PLAN_BTN_PART;       // {n}
extern const char* const PLAN_BTN_SHOW;
extern const char* const PLAN_HEAD;
extern const char* const PLAN_LINE;           // {i} {title} {when} {mark}
extern const char* const PLAN_MARK_CURRENT;
extern const char* const PLAN_MARK_STARTED;
extern const char* const PLAN_MARK_HELD;      // {hm}
extern const char* const PLAN_MARK_PAST;
extern const char* const PLAN_PLAT_OFF;       // {label}
extern const char* const PLAN_PLAT_LINK;      // {label} {link}
extern const char* const PLAN_PLAT_FAILED;    // {label} {error}
extern const char* const PLAN_NO_REASON;
extern const char* const PLAN_VK_HAND;
extern const char* const PLAN_BTN_NEXT;       // {title}
extern const char* const PLAN_BTN_RETRY;      // {plats}
extern const char* const PLAN_BTN_DEL;        // {title}
extern const char* const PLAN_BTN_MORE;
extern const char* const PLAN_KEEP;
extern const char* const PLAN_DEL_ASK;        // {title} {when}
extern const char* const PLAN_BTN_DEL_YES;
extern const char* const PLAN_BTN_NO;
extern const char* const PLAN_BTN_SWITCH_YES;
extern const char* const PLAN_BTN_SWITCH_NO;
extern const char* const PLAN_PREV_PART;
extern const char* const PLAN_DELETED;        // {title}
extern const char* const PLAN_NOT_CANCELLED;  // {label} {why}
extern const char* const PLAN_CONNECTED;      // {title} {plats}
extern const char* const PLAN_NOT_CONNECTED;  // {plat} {why}
extern const char* const PLAN_PART_TITLE;     // {title} {n}

}  // namespace lumar::bot
