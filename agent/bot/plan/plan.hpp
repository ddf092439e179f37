// The service plan in the bot: whether a new broadcast is made in advance as a later
// part of a service, recording what the wizard created, and the report and buttons that
// follow a creation. Event loop only.
#pragma once

#include <optional>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/broadcast/streamer.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

// Whether the wizard creates in advance, and for which plan group (empty: a group of its own).
struct PlanHold {
    bool in_advance = false;
    std::string group{};
};

// The wizard's conversation data decide it: its time and its `plan_group`.
awaitable<PlanHold> plan_hold(Env& env, const json& data);
// Records the created broadcast as a plan part; the part, or null when nothing was recorded.
awaitable<json> plan_record(Env& env, const json& data, const broadcast::StreamResult& result, PlanHold hold,
                            std::string description, std::string cover);
// The creation report: `immediate` (the wizard's own report) when made at once, else the
// in-advance form without any push address.
std::string plan_report(Env& env, const broadcast::StreamResult& result, const json& part, bool in_advance,
                        std::string immediate);
// The buttons under the report; none without a part.
std::optional<telegram::InlineKeyboard> plan_kb(Env& env, const json& part);

// The stream was seen now (it came or went); the timer leaves a part alone while a
// stream is recent. Any thread: the relay's change callback calls it from its own.
void plan_seen_mark(Env& env);
// The stream has come: the current part counts as started.
awaitable<void> plan_went_live(Env& env);
// The view of the current part (title, start, links by platform, id), or null.
json plan_current(Env& env);

}  // namespace lumar::bot
