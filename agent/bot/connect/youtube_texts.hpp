// What the YouTube connection says: the guide to the church's own Google project, the
// sign-in, its failures and the persistent stream choice, as exact Russian texts with
// the Google console's pages and the service's addresses written in. Texts with "{}"
// holes are filled with fmt.
#pragma once

namespace lumar::bot {

extern const char* const YT_APP_HELP;         // HTML
extern const char* const YT_APP_HELP_SHARED;  // HTML
extern const char* const SETUP_HELP_YOUTUBE;  // HTML
extern const char* const YT_LINK_SHARED;      // HTML
extern const char* const YT_APP_WAIT;
extern const char* const YT_APP_WAIT_SHARED;
extern const char* const YT_APP_BAD;
extern const char* const YT_APP_WEB;
extern const char* const YT_APP_WEB_SHARED;
extern const char* const YT_APP_NO_LOAD;
extern const char* const YT_APP_OK;
extern const char* const YT_BUSY;
extern const char* const YT_BUSY_SHARED;
extern const char* const YT_TIMEOUT;         // {} minutes
extern const char* const YT_TIMEOUT_SHARED;  // {} minutes
extern const char* const YT_WAIT_HINT;
extern const char* const YT_WAIT_HINT_SHARED;
extern const char* const YT_NOT_GIVEN;       // {} the cancel words
extern const char* const YT_CANCELLED_WORDS;
extern const char* const YT_NO_TOKEN;        // {} Google's words
extern const char* const YT_NO_LINK;
extern const char* const YT_BAD_CODE;        // {} Google's words
extern const char* const YT_LOST;
extern const char* const YT_CONNECTED;       // {} the platform titles

// The service's host signs in with the person's browser elsewhere and cannot catch
// Google's answer: the address from the browser's bar comes through the sealed page.
extern const char* const YT_APP_OK_CLOUD;
extern const char* const YT_LINK_CLOUD;  // HTML
extern const char* const YT_WAIT_HINT_CLOUD;
extern const char* const YT_TIMEOUT_CLOUD;
extern const char* const YT_NO_FLOW;
extern const char* const YT_BAD_URL;

extern const char* const YT_STREAM_MADE;
extern const char* const YT_STREAM_NONE;
extern const char* const YT_STREAM_FOUND;    // {} the title, escaped
extern const char* const YT_STREAM_ASK;
extern const char* const YT_STREAM_NEW_EACH;
extern const char* const YT_STREAM_DROPPED;
extern const char* const YT_STREAM_BOUND;
extern const char* const YT_STREAM_WHICH;
extern const char* const YT_STREAM_KEPT;
extern const char* const YT_STREAM_NO_LOGIN;

// The settings page's last word about a Google sign-in that ended without a token.
extern const char* const PAGE_YT_BUSY;
extern const char* const PAGE_YT_TIMEOUT;  // {} minutes
extern const char* const PAGE_YT_DENIED;
extern const char* const PAGE_YT_REFUSED;
extern const char* const PAGE_YT_NO_TOKEN;

}  // namespace lumar::bot
