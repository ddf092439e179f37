// What the setup and repair dialogs say: the exact Russian texts of connecting VK and
// RUTUBE, the VK ways, the answers after the live proof and the repair help. Texts with
// "{}" holes are filled with fmt. Read from any thread after start.
#pragma once

namespace lumar::bot {

extern const char* const SETUP_WHAT;
extern const char* const SETUP_HELP_VK;
extern const char* const SETUP_VK_SHARED;
extern const char* const SETUP_HELP_RUTUBE;

// The VK ways: buttons, help in own-bot mode (HTML, with the usual ingest address in two
// holes where it appears) and in shared mode (plain).
extern const char* const VK_WAY_DRESS_BTN;
extern const char* const VK_WAY_MINIAPP_BTN;
extern const char* const VK_WAY_TOKEN_BTN;
extern const char* const VK_WAY_HELP_DRESS;    // {} the ingest address
extern const char* const VK_WAY_HELP_MINIAPP;  // {} {} VK's site host
extern const char* const VK_WAY_HELP_KEY;      // {} the ingest address
extern const char* const VK_WAY_HELP_TOKEN;
extern const char* const VK_WAY_HELP_SHARED_DRESS;
extern const char* const VK_WAY_HELP_SHARED_KEY;
extern const char* const VK_WAY_HELP_SHARED_TOKEN;

extern const char* const SETUP_VK_NO_GROUP;
extern const char* const VK_NEED_NUMBER;
extern const char* const VK_DRESS_NEED_KEY;
extern const char* const VK_DRESS_NEED_KEY_SHARED;
extern const char* const VK_DRESS_HOW;
extern const char* const VK_KEY_NOT_HERE;
extern const char* const VK_THEN_GROUP_DRESS;
extern const char* const VK_THEN_GROUP;
extern const char* const RT_WAITING_HINT;
extern const char* const RT_PRESS_HINT;

// After the live proof.
extern const char* const SETUP_REFUSED;      // {} the platform name
extern const char* const SETUP_UNREACHABLE;  // {} the platform name
extern const char* const LOGIN_KEPT;
extern const char* const CONNECTED;
extern const char* const RT_CONNECTED;
extern const char* const RT_CONNECTED_AS;  // {} the channel words
extern const char* const RT_NOT_OURS;
extern const char* const PLATFORMS_LINE;   // {} the titles
extern const char* const DRESS_NOTE;
extern const char* const DRESS_NAME_NOTE;
extern const char* const MINIAPP_NOTE;
extern const char* const MINIAPP_NAME_NOTE;
extern const char* const KEYS_WHERE;

// Repair.
extern const char* const FIX_WHAT;
extern const char* const RUTUBE_HELP;
extern const char* const VK_HELP;
extern const char* const VK_HELP_SHARED;
extern const char* const YT_HELP;
extern const char* const FIX_BY_HAND;
extern const char* const FIX_NOT_HERE;
extern const char* const FIX_REFUSED;
extern const char* const FIX_UNREACHABLE;
extern const char* const FIX_DONE;

}  // namespace lumar::bot
