// The settings page's last word about connecting a platform ("youtube", "rutube"): set by
// sign-ins that fail after the page has had its answer, forgotten by a new attempt and by
// a success, read by the page's status map. The words live on the event loop only, so the
// page's thread never touches them: setting from another thread is handed to the loop.
#pragma once

#include <string>
#include <string_view>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// Sets the word, or forgets it when `text` is empty. Any thread.
void page_said(Env& env, const std::string& name, std::string text);
// The word, empty when none. Event loop only.
std::string page_word(Env& env, const std::string& name);

// A chat text as the page can show it: tags dropped, the few entities the bot writes
// decoded.
std::string without_tags(std::string_view html);

}  // namespace lumar::bot
