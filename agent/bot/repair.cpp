/*
 * Gives repair_help a body that finishes at once and sends nothing.
 */
#include "agent/bot/repair.hpp"

namespace lumar::bot {

awaitable<void> repair_help(Env&, std::int64_t, std::string) { co_return; }

}  // namespace lumar::bot
