// The relay in the chat: the address OBS is given once, the list of relay targets with
// the removal of manual outputs, adding a manual RTMP output (a chat command with the
// church's own bot; the sealed page in shared mode, where no key may pass through the
// chat), and the button to the service's live page. Event loop only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

// A manual output's name: up to 24 letters, digits, blanks and "_.-", starting with a
// letter or digit, and none of the platforms' names.
bool output_name_ok(std::string_view name);
// An RTMP or RTMPS server address with a plain host name, an optional port and path.
bool output_url_ok(std::string_view url);

// The live page button; only in shared mode with an https server address.
std::optional<telegram::InlineButton> live_button(Env& env);

awaitable<void> cmd_obs(Env& env, telegram::Context& ctx);
awaitable<void> cmd_targets(Env& env, telegram::Context& ctx);
awaitable<void> cb_rmout(Env& env, telegram::Context& ctx);
awaitable<void> cmd_addtarget(Env& env, telegram::Context& ctx);
awaitable<void> cb_addout(Env& env, telegram::Context& ctx);
awaitable<void> cmd_live(Env& env, telegram::Context& ctx);

// Takes the values of the sealed page for a manual output.
void register_output_seal(Env& env);

}  // namespace lumar::bot
