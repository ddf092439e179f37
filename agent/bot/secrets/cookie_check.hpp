// Whether a text pasted in a RUTUBE dialog may hold the login's session values. The setup,
// the repair and the key-in-chat filter ask the same question and must agree, or a value
// one of them lets through would stay in the chat. Pure, any thread.
#pragma once

#include <string_view>

namespace lumar::bot {

// It names `jwt`, `refreshToken` or `csrftoken` in any case, or holds a run of 16 or more
// of the characters such values are made of (Latin letters, digits, `._-+/=%`). In doubt
// yes: deleting a long word does no harm, leaving a church's login in a chat does.
bool looks_like_cookies(std::string_view text);

}  // namespace lumar::bot
