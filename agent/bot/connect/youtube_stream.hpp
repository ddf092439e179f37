// The YouTube channel's persistent stream: bound after connecting so that OBS keeps one
// stream key for every broadcast, chosen with "yts:" buttons when there are several, or
// named with /yt_stream. Event loop; the YouTube calls run on workers.
#pragma once

#include <cstdint>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

awaitable<void> yt_pick_stream(Env& env, std::int64_t chat);
awaitable<void> cb_yt_stream(Env& env, telegram::Context& ctx);
awaitable<void> cmd_yt_stream(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
