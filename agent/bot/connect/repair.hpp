// Repairing a platform whose login stopped working: the help each platform needs, and
// the dialog that takes new values and proves them before anything is replaced.
// Event loop only.
#pragma once

#include <cstdint>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/bot/secrets/setup_parse.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// Sends the platform's repair help to the chat: with the RUTUBE login button for RUTUBE,
// and for VK in shared mode the sealed input for the new key.
awaitable<void> repair_help(Env& env, std::int64_t chat, std::string platform);

// /fix rutube | vk | youtube.
awaitable<void> cmd_repair(Env& env, telegram::Context& ctx);
// Messages in `Repairing.waiting`.
awaitable<void> repair_incoming(Env& env, telegram::Context& ctx);
// Stores the parsed values, proves them and answers in `chat`; a refused or unanswered
// proof puts the earlier login back and keeps the dialog waiting. Also the way of VK
// values from a sealed page opened during a repair (no conversation then).
awaitable<void> repair_apply(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation* conversation,
                             std::string platform, RepairResult parsed);

}  // namespace lumar::bot
