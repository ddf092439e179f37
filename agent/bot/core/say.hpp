// Sending from handlers: the answer in the chat a message or press came from, and the
// best-effort message nobody waits for, which gives up after a short limit and never
// holds up what follows. Event loop only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "agent/base/async.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds SAY_TIMEOUT{10};

// Plain text, no parse mode: for texts that carry what people typed.
telegram::SendOptions plain(telegram::Markup markup = {});
telegram::SendOptions html(telegram::Markup markup = {});

// Answers in the chat of the update; a failure reaches the caller.
awaitable<void> reply(Env& env, telegram::Context& ctx, std::string text, telegram::SendOptions options = {});

// Best effort: true when it went out; a failure or time-out is logged with the first
// 60 characters and gives false.
awaitable<bool> say(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options = {},
                    std::chrono::milliseconds timeout = SAY_TIMEOUT);

// Deletes the person's message of the update (values typed into the chat). Best effort:
// the answer goes on either way, and a message Telegram would not delete is not reported.
awaitable<void> delete_quietly(Env& env, telegram::Context& ctx);

// Asks the tray icon to redraw, where there is one.
void refresh_tray(Env& env);

}  // namespace lumar::bot
