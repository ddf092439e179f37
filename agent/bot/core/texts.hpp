// What the bot says about roles, the keyboard, settings, pairing, helpers, unbinding
// and revoking: the exact Russian texts, and the short answer of a command whose
// dialog is not built yet. Read from any thread after start; defined in texts.cpp.
#pragma once

namespace lumar::bot {

// Keyboard buttons.
extern const char* const BTN_NEW;
extern const char* const BTN_SETTINGS;
extern const char* const BTN_UNLOCK;
extern const char* const BTN_STATUS;

// Roles and the main screens.
extern const char* const DENY;
extern const char* const HELPER_NO;
extern const char* const HELPER_BY_LINK;
extern const char* const SHARED_NOT_PAIRED;
extern const char* const WELCOME;
extern const char* const KB_HELP;
extern const char* const KB_HELP_HELPER;
extern const char* const READY;            // followed by the platform names
extern const char* const NO_PLATFORMS_YET;
extern const char* const HELPER_ASK_ID;
extern const char* const HELPER_ADDED;     // {} the id
extern const char* const CANCELLED;
extern const char* const NOT_YET;
extern const char* const KB_NEWS_HEAD_AGAIN;
extern const char* const KB_NEWS_HEAD_FIRST;
extern const char* const KB_NEWS_BODY;     // {head} {help} {lines}
extern const char* const CHECKING;

// The settings screen.
extern const char* const LIVE_BTN;
extern const char* const OBS_BTN;
extern const char* const OBS_BTN_CLOUD;
extern const char* const CARD_BTN;
extern const char* const OUT_BTN;
extern const char* const DESC_BTN;
extern const char* const SERMON_BTN_ON;
extern const char* const SERMON_BTN_OFF;
extern const char* const PEOPLE_BTN;
extern const char* const ANN_BTN;
extern const char* const LOCK_BTN_ON;
extern const char* const LOCK_BTN_OFF;
extern const char* const CHECK_ALL_BTN;
extern const char* const REVOKE_BTN;
extern const char* const SETTINGS_HEAD;
extern const char* const SETTINGS_OBS_LINE;
extern const char* const SETTINGS_OBS_LINE_CLOUD;
extern const char* const SETTINGS_DESC_LINE;
extern const char* const SERMON_SETTINGS_LINE;
extern const char* const SETTINGS_CHECK_LINE;
extern const char* const SETTINGS_SHARED_LINES;
extern const char* const SETTINGS_CLOUD_LINES;
extern const char* const SETTINGS_REVOKE_LINE;
extern const char* const VERSION_LINE;     // {} the version

// Pairing and people.
extern const char* const PAIR_NOT_CODE;
extern const char* const PAIR_NOT_CODE_PAIRED;
extern const char* const PAIR_NOT_CODE_HELPER;
extern const char* const PAIR_NO_SERVER;
extern const char* const PAIR_REFUSED;        // {} the reason
extern const char* const PAIRED;              // {} the user name
extern const char* const PAGE_NOT_CODE;
extern const char* const PAGE_NO_AGENT;
extern const char* const PAGE_ALREADY;
extern const char* const PAGE_REFUSED;        // {} the reason
extern const char* const PAGE_PAIRED_SHARED;  // {} " к аккаунту @name" or ""
extern const char* const PAGE_PAIRED_OWN;     // {} " к аккаунту @name" or ""
extern const char* const TOOLS_BY_LINK;       // {} the service's web address
extern const char* const HELPERS_FULL;
extern const char* const HELPERS_NO_LINK;
extern const char* const HELPERS_TEXT;        // {link} {names}
extern const char* const HELPERS_NOBODY;

// Unbinding and revoking.
extern const char* const UNBIND_NOTHING;
extern const char* const UNBIND_ASK;
extern const char* const UNBIND_YES;
extern const char* const UNBIND_CLOUD;
extern const char* const UNBIND_SHARED_BEFORE;
extern const char* const UNBIND_DONE;
extern const char* const UNBIND_NO_SERVER;
extern const char* const LOCK_UNBIND;
extern const char* const REVOKE_NOTHING;
extern const char* const REVOKE_OWNER_ONLY;
extern const char* const REVOKE_KEPT;
extern const char* const REVOKE_RUNNING;
extern const char* const REVOKE_FAILED;
extern const char* const REVOKE_BACK;
extern const char* const REVOKE_SHARED_BACK;
extern const char* const REVOKE_SHARED_BEFORE;
extern const char* const REVOKE_ASK;
extern const char* const REVOKE_ASK_ROUTE_RELAY;
extern const char* const REVOKE_ASK_ROUTE_OTHER;
extern const char* const REVOKE_YES;
extern const char* const REVOKE_NO;
extern const char* const REVOKED_GONE;
extern const char* const REVOKED;
extern const char* const REVOKED_TAIL;        // {head} {back}
extern const char* const REVOKED_TRAY;        // followed by back

// The server's word.
extern const char* const UNBOUND_BY_SERVER;
extern const char* const UNBOUND_BY_SERVER_TRAY;
extern const char* const NOTICE_PREFIX;

// The RUTUBE login window's buttons.
extern const char* const RT_GO_TEXT;
extern const char* const RT_AGAIN_TEXT;
extern const char* const RT_MANUAL_TEXT;

}  // namespace lumar::bot
