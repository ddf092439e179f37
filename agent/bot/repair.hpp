// Repairing a platform whose login stopped working: the help each platform needs, and
// the dialog that takes new values and proves them before anything is replaced.
// Event loop only.
#pragma once

#include <cstdint>
#include <string>

#include "agent/bot/env.hpp"

namespace lumar::bot {

// Sends the platform's repair help to the chat: with the RUTUBE login button for RUTUBE,
// and for VK in shared mode the sealed input for the new key.
awaitable<void> repair_help(Env& env, std::int64_t chat, std::string platform);

}  // namespace lumar::bot
