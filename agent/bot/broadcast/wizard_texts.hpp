// What the new-broadcast wizard, its cover step and the permanent description say: the
// exact Russian texts. Any thread after start; defined in wizard_texts.cpp. Placeholders
// are named ({title}) where a text has several.
#pragma once

namespace lumar::bot {

// Typed time and the day buttons.
extern const char* const LABEL_TODAY;
extern const char* const LABEL_TOMORROW;
extern const char* const BTN_NOW;
extern const char* const BTN_OTHER_DAY;

// The wizard.
extern const char* const NEED_PLATFORM;
extern const char* const ASK_TITLE;
extern const char* const TITLE_TOO_LONG;
extern const char* const ASK_PREACHER;
extern const char* const WHEN_ASK;
extern const char* const WHEN_TIME_ASK;   // {day}
extern const char* const WHEN_SET;        // {day} {hm}
extern const char* const WHEN_BAD;
extern const char* const CONFIRM;         // {platforms} {title} {preacher} {when}
extern const char* const NO_PREACHER;
extern const char* const BTN_CREATE;
extern const char* const BTN_CANCEL;
extern const char* const WIZARD_GONE;
extern const char* const CREATING;
extern const char* const PREACHES_LINE;   // {} the preacher

// The report's word about OBS.
extern const char* const OBS_KEY_ON_PC;   // {name}
extern const char* const OBS_KEY_HEAD;    // {name}
extern const char* const NO_RELAY_HERE;
extern const char* const RELAY_READY;
extern const char* const OBS_NEVER;

// Log lines.
extern const char* const LOG_YT_STREAM_MADE;
extern const char* const LOG_YT_STREAM_FAILED;   // {} error type
extern const char* const LOG_LAST_STREAM_FAILED; // {} error type
extern const char* const LOG_DESC_UNREADABLE;
extern const char* const LOG_FETCH_FAILED;       // {} error

// The cover step.
extern const char* const COVER_MENU;
// The day's words a cover carries when the title has no letters: weekdays from Monday,
// months in the form after a day's number.
extern const char* const COVER_WEEKDAYS[7];
extern const char* const COVER_MONTHS[12];
extern const char* const COVER_BALANCE;   // {} lepta
extern const char* const BTN_COV_GEN;     // {} price
extern const char* const PRICE_OWN_KEY;
extern const char* const PRICE_LEPTA;     // {} n
extern const char* const BTN_COV_TPL;
extern const char* const BTN_COV_REF;     // {} " — n лепт" or empty
extern const char* const REF_PRICE;       // {} n
extern const char* const BTN_COV_OWN;
extern const char* const BTN_COV_NO;
extern const char* const OWN_ASK;
extern const char* const NEED_IMAGE;
extern const char* const NEED_PHOTO;
extern const char* const FETCH_FAILED;
extern const char* const READ_FAILED;     // {} error
extern const char* const OWN_ACCEPTED;
extern const char* const REF_ASK;         // {} price
extern const char* const REF_DRAWING;
extern const char* const DRAW_FAILED;     // {} error
extern const char* const REF_NO_BINDING;
extern const char* const REF_SHORT;       // {lepta} {need}
extern const char* const REF_DONE;
extern const char* const TPL_FAILED;      // {} error
extern const char* const TPL_DONE;
extern const char* const GEN_OWN_DRAWING;
extern const char* const GEN_OWN_FAILED;  // {} error
extern const char* const GEN_NO_BINDING;
extern const char* const GEN_DRAWING;
extern const char* const GEN_SHORT;       // {lepta} {need}
extern const char* const GEN_FAILED;      // {} error
extern const char* const GEN_DONE;
extern const char* const GEN_SPENT;       // {} n
extern const char* const GEN_LEFT;        // {} lepta

// The permanent description.
extern const char* const DESC_SCREEN;     // {state} {sample}, HTML
extern const char* const DESC_NOW;        // {} escaped text, HTML
extern const char* const DESC_NONE;
extern const char* const BTN_DESC_SAMPLE;
extern const char* const BTN_DESC_OFF;
extern const char* const BTN_DESC_KEEP;
extern const char* const DESC_EMPTY;
extern const char* const DESC_COMMAND;
extern const char* const DESC_TOO_LONG;   // {n} {max}
extern const char* const DESC_SAVED;
extern const char* const DESC_SAMPLE_TAKEN;  // {} sample, HTML
extern const char* const DESC_REMOVED;
extern const char* const DESC_SAMPLE;

}  // namespace lumar::bot
