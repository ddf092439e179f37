/*
 * Gives every plan hook a body that does nothing. No part is ever held in advance or recorded, the
 * wizard's own report comes back unchanged, no buttons are made, nothing is marked as seen, and
 * there is no current part.
 */
#include "agent/bot/plan.hpp"

namespace lumar::bot {

awaitable<PlanHold> plan_hold(Env&, const json&) { co_return PlanHold{}; }

awaitable<json> plan_record(Env&, const json&, const broadcast::StreamResult&, PlanHold, std::string, std::string) {
    co_return json();
}

std::string plan_report(Env&, const broadcast::StreamResult&, const json&, bool, std::string immediate) {
    return immediate;
}

std::optional<telegram::InlineKeyboard> plan_kb(Env&, const json&) { return std::nullopt; }

void plan_seen_mark(Env&) {}

awaitable<void> plan_went_live(Env&) { co_return; }

json plan_current(Env&) { return json(); }

}  // namespace lumar::bot
