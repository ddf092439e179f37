// The snapshot of the broadcast for the service's live page (shared mode): what is on
// the air and how fast it goes, sent to the server every 15 s while a stream is present
// and every two minutes otherwise. Event loop; relay questions and the send on workers.
#pragma once

#include <chrono>
#include <optional>

#include "agent/bot/watch/watch.hpp"

namespace lumar::bot {

inline constexpr std::chrono::seconds AIR_LIVE_EVERY{15};
inline constexpr std::chrono::seconds AIR_IDLE_EVERY{120};

// The relay's state for the page: live, the input speed, and each pushed or held target.
json page_air(Env& env);
// The same for the server's live page, whose call takes `push` as an object: platform
// (or output name) → `on`, `held`, `mbps`.
json server_air(const json& page);
// The current broadcast for the page: the plan's part or the last broadcast, with links.
std::optional<json> page_stream(Env& env, bool live);

// One snapshot to the server; true while a stream is present.
awaitable<bool> air_pass(Watch& watch);
awaitable<void> air_loop(Watch& watch);

}  // namespace lumar::bot
