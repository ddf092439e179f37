// Sending from handlers: the answer in the chat a message or press came from, and the
// best-effort message nobody waits for, which gives up after a short limit and never
// holds up what follows; and the rule that a repeated failure reaches the log when it
// starts and then seldom. Event loop only.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "agent/base/async.hpp"
#include "agent/base/clock.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds SAY_TIMEOUT{10};
// A failure that lasts is logged again at most this often.
inline constexpr std::chrono::seconds TROUBLE_REPEAT{1200};

// A repeated failure (a background loop's, or the sends of a watch while Telegram
// refuses): the first of a run is logged at once (unless one was logged in the last
// minute, for a trouble that comes and goes), the same run again only every
// TROUBLE_REPEAT, so a peer that stays away for a day writes a few lines, not one per
// pass. `line` holds one "{}" for the failure.
class LoopTrouble {
public:
    explicit LoopTrouble(std::string line) : line_(std::move(line)) {}
    void failed(MonoTime now, std::string_view why);
    // It went through: the next failure starts a new run.
    void passed() { since_.reset(); }

private:
    std::string line_;
    std::optional<MonoTime> since_;
    std::optional<MonoTime> logged_;
};

// A send that failed this way may still have been carried out: the request went out and
// the answer did not come in time. Such a message counts as said; only a definite
// refusal (Telegram's own, or a request that never got through) is worth another try.
bool maybe_delivered(const std::exception& e);

// Plain text, no parse mode: for texts that carry what people typed.
telegram::SendOptions plain(telegram::Markup markup = {});
telegram::SendOptions html(telegram::Markup markup = {});

// Answers in the chat of the update; a failure reaches the caller.
awaitable<void> reply(Env& env, telegram::Context& ctx, std::string text, telegram::SendOptions options = {});

// Best effort: true when it went out or may have (a time-out counts as said, so that an
// alarm told to a slow Telegram is not told again); a refusal is logged with the first
// 60 characters and gives false. With `trouble`, refusals are logged by its rule instead
// of every time.
awaitable<bool> say(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options = {},
                    std::chrono::milliseconds timeout = SAY_TIMEOUT, LoopTrouble* trouble = nullptr);

// Deletes the person's message of the update (values typed into the chat). Best effort:
// the answer goes on either way, and a message Telegram would not delete is not reported.
awaitable<void> delete_quietly(Env& env, telegram::Context& ctx);

// Asks the tray icon to redraw, where there is one.
void refresh_tray(Env& env);

}  // namespace lumar::bot
