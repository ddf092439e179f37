/*
 * Forwards each page-port call to the matching `_from_page` entry with the bot's Env and adds no
 * checks of its own. The rules and the refusals therefore come from those entries, running on
 * whichever page thread made the call.
 */
#include "agent/bot/page/page_port.hpp"

#include "agent/bot/page/page_bridge.hpp"
#include "agent/bot/page/page_hold.hpp"
#include "agent/bot/people/pairing.hpp"
#include "agent/bot/secrets/lock.hpp"

namespace lumar::bot {

std::string PageBridge::pair_code(const std::string& code) { return pair_from_page(env_, code); }

std::string PageBridge::lock_recover(const std::string& code) { return lock_recover_from_page(env_, code); }

std::string PageBridge::lock_reset() { return lock_reset_from_page(env_); }

app::PageNote PageBridge::keys_put(const std::string& kind, const app::PageFields& fields) {
    return keys_from_page(env_, kind, fields);
}

app::PageNote PageBridge::connect(const std::string& name) { return connect_from_page(env_, name); }

std::string PageBridge::hold(const std::string& name, bool stop) { return hold_from_page(env_, name, stop); }

}  // namespace lumar::bot
