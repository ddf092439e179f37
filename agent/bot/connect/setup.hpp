// Connecting VK and RUTUBE from the chat: the setup commands and the platform card's
// buttons, the VK ways, the values taken in `Setup.waiting`, and finishing: the values
// are stored, proved with one live request and kept only when the platform accepts
// them. The settings page and the RUTUBE login window finish through the same call.
// Event loop only.
#pragma once

#include <cstdint>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// /setup_youtube, /setup_vk, /setup_rutube.
awaitable<void> cmd_setup(Env& env, telegram::Context& ctx);
// Opens the dialog of that platform (the command, the card's "fix" and "vkway").
awaitable<void> setup_go(Env& env, telegram::Context& ctx, std::string platform);
// "vkw:" buttons.
awaitable<void> cb_vk_way(Env& env, telegram::Context& ctx);
// Messages in `Setup.waiting`.
awaitable<void> setup_incoming(Env& env, telegram::Context& ctx);

// VK values taken from the chat or a sealed page (the parse's record and message), and
// whether the community given with them is known to be a number.
awaitable<void> vk_secret_in(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation,
                             json values, std::string message, bool group_is_number);

// Stores the platform's record merged with `fields`, proves it, and answers in `chat`;
// `user` is who asked (for the lock's refusal). A refused or unanswered proof puts the
// earlier record back. Clears `conversation` when given. True when connected.
awaitable<bool> finish_setup(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation* conversation,
                             std::string platform, json fields);

// Registers the sealed-input appliers of these dialogs.
void install_setup(Env& env);

// The platform card's actions and the finishing of a setup, for the rooms and dialogs
// that hand their values over.
class SetupRoom : public CardPort, public SetupPort {
public:
    explicit SetupRoom(Env& env) : env_(env) {}
    awaitable<void> fix(telegram::Context& ctx, std::string platform) override;
    awaitable<void> vk_way_menu(telegram::Context& ctx) override;
    awaitable<bool> finish(std::int64_t chat, std::string platform, json record) override;

private:
    Env& env_;
};

}  // namespace lumar::bot
