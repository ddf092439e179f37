// The words of platform health: colours, state words, action buttons, the status screen's
// and the platform cards' fixed sentences. Constants, read from any thread; owns nothing.
// Texts with "{name}" holes are filled by health.cpp.
#pragma once

#include <array>

namespace lumar::bot {

// One row of a table keyed by a short name (a health, a VK way, a platform).
struct Named {
    const char* name;
    const char* text;
};

// Every platform health in the order of bot::Health: the name it is stored and sent
// under, its keyboard colour and the word on the status screen.
struct HealthWords {
    const char* name;
    const char* color;
    const char* word;
};
extern const std::array<HealthWords, 6> HEALTH_WORDS;

// The card's one button: connect for `off`, fix for `dead`, reconnect for the rest.
extern const std::array<Named, 2> ACTION;
extern const char* const ACTION_AGAIN;

// Overall verdict notes; the dead, attention and ok notes are followed by titles.
extern const char* const VERDICT_SETUP;
extern const char* const VERDICT_LOCKED;
extern const char* const VERDICT_DEAD;
extern const char* const VERDICT_ATTENTION;
extern const char* const VERDICT_OK;

// VK connection way → words on the card and on the status screen; VK_WAY_OTHER for any
// other way.
extern const std::array<Named, 4> VK_WAY_WORD;
extern const std::array<Named, 4> VK_WAY_SHORT;
extern const char* const VK_WAY_OTHER;
// Why VK is `dead`, by way, and the repair advice after it.
extern const std::array<Named, 4> VK_DEAD_WHY;
extern const char* const VK_DEAD_WHY_OTHER;
extern const char* const VK_DEAD_FIX;
extern const char* const VK_DOMAIN;
extern const char* const VK_WHERE;
extern const char* const VK_NO_GROUP;
extern const char* const VK_MINIAPP_KEY;
extern const char* const VK_LAST_WATCH;

// The relay holds a platform until the stream ends.
extern const char* const HELD_LINE;
extern const char* const HELD_CARD;

// Status screen.
extern const char* const STATUS_HEAD;
extern const char* const STATUS_ALL_OFF;
extern const char* const LOCK_SAID;
extern const char* const STATUS_ATTENTION;
extern const char* const STATUS_ALL_OK;
extern const char* const STATUS_VK;
extern const char* const STATUS_BALANCE;
extern const char* const STATUS_OWN_AI_KEY;
extern const char* const STATUS_VERSION;
// Credits for one cover drawn by the neural network.
inline constexpr int COVER_PRICE = 8;

// Platform cards.
extern const char* const CARD_HEAD;
extern const char* const HELPER_CARD;
extern const char* const LOCK_CARD;
extern const char* const LOCK_LEAD;
extern const char* const PAGE_HINT;
extern const char* const CARD_YT_OFF;
extern const char* const CARD_VK_OFF;
extern const char* const CARD_RT_OFF;
extern const char* const CARD_RT_UNKNOWN;
extern const char* const CARD_UNKNOWN;
extern const char* const CARD_RT_OK;
extern const char* const CARD_RT_EXPIRING;
extern const char* const CARD_RT_DEAD;
extern const char* const CARD_YT_DEAD;
extern const char* const CARD_YT_OK;
extern const char* const CARD_YT_PERMANENT;
extern const char* const CARD_VK_OK;
extern const char* const CARD_RT_CHANNEL;
extern const char* const RT_UNTIL_DATE;
extern const char* const RT_UNTIL_DAYS;
extern const char* const RT_UNTIL_LAST_DAY;

// Cloud mode: the host has no login window and cannot catch Google's redirect, so the
// cards of YouTube and RUTUBE point at the sealed input page instead.
extern const std::array<Named, 2> CARD_OFF;
extern const char* const RT_FIX;
extern const char* const YT_FIX;

// RUTUBE channel words.
extern const char* const RT_CHANNEL;
extern const char* const RT_CHANNEL_BEFORE;
// The creation report's RUTUBE line starts so; the channel line goes right below it.
extern const char* const RT_REPORT_LINE;
extern const char* const RT_VIDEO_PATH;

// Change lines of the health watch; CHANGE_HINT ends with the verb of the new health.
extern const char* const CHANGE_LOCKED;
extern const char* const CHANGE_DEAD;
extern const char* const CHANGE_EXPIRING;
extern const char* const CHANGE_OFF;
extern const char* const CHANGE_UNKNOWN;
extern const char* const CHANGE_BACK;
extern const char* const CHANGE_CONNECTED;
extern const char* const CHANGE_OK;
extern const char* const CHANGE_HINT;
extern const char* const VERB_FIX;
extern const char* const VERB_RENEW;
extern const char* const VERB_CONNECT;

}  // namespace lumar::bot
