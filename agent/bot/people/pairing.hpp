// Pairing the agent with the owner's account: the code typed in the chat or on the
// settings page, the one place that stores a pairing, and the greeting after it; and
// the church's people list of shared mode with its invitation link. Event loop, except
// pair_from_page, which runs on the settings page's thread.
#pragma once

#include <optional>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// "abcd ef12" → "ABCD-EF12".
std::string pair_code_clean(std::string_view code);
bool pair_code_ok(std::string_view cleaned);
// The text names a YouTube address (the timecode tools live on the service's site).
bool has_youtube_link(std::string_view text);

awaitable<void> catch_pair_code(Env& env, telegram::Context& ctx);

// The settings page's pairing; the thread is the page's. Throws UserError with a text
// for people.
std::string pair_from_page(Env& env, const std::string& code);

// Stores a pairing: the key, the owner and the owner's chat, a fresh server client.
// Blocking (vault writes): a worker or the page's thread.
void remember_pairing(app::AgentContext& ctx, const json& info, std::optional<std::int64_t> chat,
                      std::optional<std::int64_t> user);

// The people list of shared mode.
void people_store(app::AgentContext& ctx, const json& record);
awaitable<bool> people_sync(Env& env);
// Starts a people read for a new revision, unless one runs; gives the running read.
std::shared_ptr<AsyncEvent> people_rev(Env& env, const std::optional<std::string>& rev);
awaitable<void> cmd_people(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
