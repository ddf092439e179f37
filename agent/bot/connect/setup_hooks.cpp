// The setup dialogs' entries from elsewhere: the platform card's buttons and the values
// of a sealed page, which go through the same parse and finishing as typed values.
#include "agent/bot/connect/setup.hpp"

#include "agent/bot/connect/page_values.hpp"
#include "agent/bot/connect/repair.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/secrets/setup_parse.hpp"
#include "agent/platforms/vk_values.hpp"

namespace lumar::bot {

namespace {

// Applier for the "vk_key" sealed page. vk_text turns the page's fields into the same text a typed
// VK answer gives, plus the community field, and parse checks it as VK. A failed parse reopens the
// same page with the parse's message. A valid one goes to repair_apply when the page was opened
// from a repair, and otherwise into the normal VK dialog path.
awaitable<void> seal_vk_key(Env& env, SealValues values) {
    auto [text, group] = vk_text(values.fields);
    auto parsed = parse(platforms::VK, text);
    if (!parsed.ok) {
        co_await seal_ask(env, values.chat, "vk_key", values.conversation, parsed.message);
        co_return;
    }
    // The owner's id stands for who asked, or 0 when owner_id gives none; a sealed page carries no
    // sender of its own.
    std::int64_t user = owner_id(env).value_or(0);
    if (values.fix) {
        co_await repair_apply(env, values.chat, user, values.conversation, platforms::VK, std::move(parsed));
        co_return;
    }
    // Without a dialog the values still need a place for the community to wait in.
    telegram::Conversation scratch;
    // scratch lives in this coroutine's frame, which stays alive across the awaited vk_secret_in
    // below, so the reference stays valid for that whole call.
    auto& conversation = values.conversation ? *values.conversation : scratch;
    set_state(conversation, State::setup_waiting);
    // Puts the conversation where the typed VK dialog would be by now, so vk_secret_in reads the
    // same keys either way.
    conversation.merge({{"setup_platform", "vk"}, {"vk_way", values.way}});
    auto community = platforms::community_id(group);
    // The community is stored only when community_id recognizes it; number() then tells
    // vk_secret_in whether it is numeric.
    if (community) conversation.merge({{"vk_group", community.value}});
    co_await vk_secret_in(env, values.chat, user, conversation, std::move(*parsed.secret), std::move(parsed.message),
                          community.number());
}

// Applier for the "rutube_manual" sealed page. A failed parse reopens the page with the parse's
// message. A RUTUBE setup or RUTUBE repair dialog is cleared here, because finish_setup is given
// no conversation and so clears none; dialogs about other platforms are left alone.
awaitable<void> seal_rutube(Env& env, SealValues values) {
    auto parsed = parse(platforms::RUTUBE, rutube_text(values.fields));
    if (!parsed.ok) {
        co_await seal_ask(env, values.chat, "rutube_manual", values.conversation, parsed.message);
        co_return;
    }
    if (values.conversation) {
        const auto& data = values.conversation->data();
        if (data.value("setup_platform", "") == "rutube" || data.value("fix_platform", "") == "rutube") {
            values.conversation->clear();
        }
    }
    // finish_setup answers in the chat itself, so its true or false result is not needed here.
    co_await finish_setup(env, values.chat, owner_id(env).value_or(0), nullptr, platforms::RUTUBE,
                          std::move(*parsed.secret));
}

// The card's button: for RUTUBE the setup dialog with its login button in front.
awaitable<void> card_fix(Env& env, telegram::Context& ctx, std::string platform) {
    // A locked store refuses before any dialog opens, and the refusal names the button's presser.
    if (locked(env)) {
        co_await lock_refuse(env, ctx.chat_id(), user_of(ctx));
        co_return;
    }
    co_await setup_go(env, ctx, std::move(platform));
}

// The VK ways menu opens VK's setup dialog through the same setup_go that the command uses.
awaitable<void> card_vk_way(Env& env, telegram::Context& ctx) { co_await setup_go(env, ctx, platforms::VK); }

}  // namespace

// The keys are sealed-page kinds, and assigning one replaces any applier already registered under
// it. install_youtube adds the Google project file kind, and on a cloud host the pasted-address
// kind as well.
void install_setup(Env& env) {
    env.seal_appliers["vk_key"] = seal_vk_key;
    env.seal_appliers["rutube_manual"] = seal_rutube;
    install_youtube(env);
}

awaitable<void> SetupRoom::fix(telegram::Context& ctx, std::string platform) {
    co_await card_fix(env_, ctx, std::move(platform));
}

awaitable<void> SetupRoom::vk_way_menu(telegram::Context& ctx) { co_await card_vk_way(env_, ctx); }

// Finishes with the owner as the asker and no conversation, so finish_setup clears no dialog.
awaitable<bool> SetupRoom::finish(std::int64_t chat, std::string platform, json record) {
    co_return co_await finish_setup(env_, chat, owner_id(env_).value_or(0), nullptr, std::move(platform),
                                    std::move(record));
}

}  // namespace lumar::bot
