/*
 * Turns a page request to stop or resume one platform's stream into a relay call and two texts:
 * one returned for the page, one for the owner. hold_from_page checks the name against a fixed
 * list and that a relay exists, then hands off to hold_stop or hold_start. Each of those fills
 * `owner` only when it actually changed the relay, and only then are the tray refreshed and the
 * owner told. Refusals leave as a UserError whose text the page shows.
 */
#include "agent/bot/page/page_hold.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "agent/base/errors.hpp"
#include "agent/bot/page/page_texts.hpp"
#include "agent/bot/watch/watch_relay.hpp"

namespace lumar::bot {

namespace {

// The only names the page may stop; anything else is refused before the relay is touched.
constexpr std::array<std::string_view, 3> HOLD_NAMES{"youtube", "rutube", "vk"};

std::string with_title(const char* text, const std::string& name) {
    return fmt::format(fmt::runtime(text), target_title(name));
}

std::string hold_stop(Env& env, relay::Relay& relay, const std::string& name, std::string& owner) {
    if (!relay.is_live()) throw UserError(HOLD_NOT_LIVE);
    // An already held name gets its answer without touching the relay and leaves `owner` empty, so
    // no one is told.
    if (relay.held().count(name)) return with_title(HOLD_AGAIN, name);
    auto pushed = push_on(env);
    if (std::find(pushed.begin(), pushed.end(), name) == pushed.end() || !relay.hold(name)) {
        throw UserError(with_title(HOLD_NO_TARGET, name));
    }
    owner = with_title(HOLD_DONE_OWNER, name);
    return with_title(HOLD_DONE, name);
}

std::string hold_start(relay::Relay& relay, const std::string& name, std::string& owner) {
    if (!relay.release(name)) return with_title(HOLD_NOT_HELD, name);
    if (relay.is_live()) {
        owner = with_title(HOLD_GOES_AGAIN_OWNER, name);
        return with_title(HOLD_GOES_AGAIN, name);
    }
    owner = with_title(HOLD_LIFTED_OWNER, name);
    return with_title(HOLD_LIFTED, name);
}

}  // namespace

std::string hold_from_page(Env& env, const std::string& name, bool stop) {
    if (std::find(HOLD_NAMES.begin(), HOLD_NAMES.end(), name) == HOLD_NAMES.end()) throw UserError(HOLD_NOT_HERE);
    auto relay = env.ctx.relay;
    if (!relay) throw UserError(HOLD_OFF);
    std::string owner;
    std::string page = stop ? hold_stop(env, *relay, name, owner) : hold_start(*relay, name, owner);
    // An empty `owner` means the relay did not change, so the tray and the owner are left alone.
    if (owner.empty()) return page;
    if (env.ctx.tray) env.ctx.tray->refresh();
    if (env.ctx.owner_line) env.ctx.owner_line->tell(owner);
    return page;
}

}  // namespace lumar::bot
