// The new-broadcast wizard: title, preacher, time, cover, confirmation, and the creation
// on every bound platform. Event loop only.
#pragma once

#include <string>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// Conversation data keys.
inline constexpr const char* KEY_TITLE = "title";
inline constexpr const char* KEY_PREACHER = "preacher";
inline constexpr const char* KEY_WHEN_DAY = "when_day";
inline constexpr const char* KEY_WHEN = "when";
inline constexpr const char* KEY_COVER = "cover";
inline constexpr const char* KEY_PLAN_GROUP = "plan_group";

// Starts the wizard (keyboard button, "newstream"); a later part of a planned service
// passes its plan group, which stays in the conversation's data.
awaitable<void> start_wizard(Env& env, telegram::Context& ctx, std::string plan_group = {});
awaitable<void> on_title(Env& env, telegram::Context& ctx);
awaitable<void> on_preacher(Env& env, telegram::Context& ctx);
awaitable<void> on_when_text(Env& env, telegram::Context& ctx);
// "when:" buttons; ignored unless the conversation waits for the time.
awaitable<void> cb_when(Env& env, telegram::Context& ctx);

// The last step: what will be created where, with the create and cancel buttons.
awaitable<void> ask_confirm(Env& env, telegram::Context& ctx);
// A wizard button pressed after the wizard ended: said so, nothing done.
awaitable<void> wizard_gone(Env& env, telegram::Context& ctx);

// From the confirmation step only: creates the broadcast the conversation's data
// describe (title, preacher, `when`, cover, `plan_group`) and answers in the update's
// chat; the conversation is cleared before any platform call, so a second press
// creates nothing.
awaitable<void> do_create(Env& env, telegram::Context& ctx);

// The creation, for the plan's dialog, whose new part stands at the confirmation.
class WizardCreation : public CreationPort {
public:
    explicit WizardCreation(Env& env) : env_(env) {}
    awaitable<void> create(telegram::Context& ctx) override { co_await do_create(env_, ctx); }

private:
    Env& env_;
};

}  // namespace lumar::bot
