// The bot's watch over the relay: a platform that does not accept the stream (a pusher
// that keeps restarting; a minute of life is the only proof of acceptance), a relay
// whose own watch has stopped while OBS sends, a stream with no broadcast for today, a
// manual stop cleared by a new stream. One message per trouble, again at most every
// twenty minutes. Event loop, except the relay's callbacks, which come on its thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bot/watch/watch.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds PUSHER_EVERY{15};
inline constexpr std::chrono::seconds RELAY_STUCK_AFTER{30};
inline constexpr int BAD_STARTS = 3;
inline constexpr double ACCEPT_AFTER = 60.0;
inline constexpr std::chrono::seconds STREAM_SAY_EVERY{600};
inline constexpr std::chrono::seconds NO_STREAM_AGE{43200};
inline constexpr std::chrono::seconds NO_STREAM_REPEAT{21600};

// "YouTube", "RUTUBE", "VK", or the words for a manual output.
std::string target_title(std::string_view name);
// Relay targets that would be pushed now (holds count while a stream is present), and
// the platform targets among all that could be pushed, holds ignored.
std::vector<std::string> push_on(Env& env);
std::vector<std::string> platform_targets(Env& env);

// The message about targets that do not take the stream.
std::string not_accepting(Env& env, const std::vector<std::string>& fresh, const std::vector<std::string>& active);
// Why an arriving stream goes nowhere today; empty when all is in order.
std::string no_stream_reason(Env& env, WallTime now);

// One pusher watch pass; gives the texts sent to the owner.
awaitable<std::vector<std::string>> pusher_pass(Watch& watch);
awaitable<void> pusher_loop(Watch& watch);

// What the bot does when the stream has come, in order.
awaitable<void> stream_arrived(Watch& watch);

// Hands the relay the bot's callbacks for a stream change and a cleared stop.
void wire_relay(Watch& watch);

}  // namespace lumar::bot
