/*
 * Repairs one platform's login. cmd_repair checks the platform and the lock, sets the conversation
 * to repairing_waiting with fix_platform, and sends help. repair_incoming then parses each typed
 * message and passes good values to repair_apply. repair_apply merges them into the stored record,
 * proves it while holding the lock open, puts the earlier record back when the proof fails, and
 * reports in the chat. In shared mode values never come from chat: VK asks for them through the
 * sealed input.
 */
#include "agent/bot/connect/repair.hpp"

#include "agent/base/text.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/connect/setup_store.hpp"
#include "agent/bot/connect/setup_texts.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/secrets/cookie_check.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/platforms/platform.hpp"
#include "agent/secrets/platform_config.hpp"

namespace lumar::bot {

namespace {

// Any other name gets FIX_BY_HAND; cmd_repair only reaches this with the three checked names.
std::string help_text(const std::string& platform) {
    if (platform == platforms::RUTUBE) return RUTUBE_HELP;
    if (platform == platforms::VK) return VK_HELP;
    if (platform == platforms::YOUTUBE) return YT_HELP;
    return FIX_BY_HAND;
}

// Example: "  YouTube now" trims to "YouTube now", keeps "YouTube" and lowers it to "youtube".
// Empty arguments give "", which cmd_repair answers with FIX_WHAT. Only ASCII letters are lowered.
std::string first_word_lower(std::string_view text) {
    text = text::trim_white(text);
    std::string word(text.substr(0, text.find_first_of(" \t\n")));
    for (auto& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return word;
}

// A missing VK record or any vault failure gives "", so repair_apply then picks mode "key" rather
// than "dress".
std::string stored_vk_mode(Env& env) {
    try {
        auto record = env.ctx.agent->vault().get(platforms::VK);
        return record ? secrets::vk_mode(*record) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

awaitable<void> repair_help(Env& env, std::int64_t chat, std::string platform) {
    // Here no conversation is passed to seal_ask, unlike the same path in cmd_repair.
    if (env.ctx.shared_mode() && platform == platforms::VK) {
        co_await say(env, chat, VK_HELP_SHARED, plain());
        co_await seal_ask(env, chat, "vk_key", nullptr, "");
        co_return;
    }
    if (platform == platforms::RUTUBE) {
        co_await say(env, chat, help_text(platform), html(rt_login_kb(false, true)));
    } else {
        co_await say(env, chat, help_text(platform), html());
    }
}

awaitable<void> cmd_repair(Env& env, telegram::Context& ctx) {
    std::string platform = first_word_lower(ctx.message->command_args());
    // The platform is checked before the lock, so a mistyped command gets the usage text even
    // while locked.
    if (platform != platforms::RUTUBE && platform != platforms::VK && platform != platforms::YOUTUBE) {
        co_await reply(env, ctx, FIX_WHAT, plain());
        co_return;
    }
    if (locked(env)) {
        co_await lock_refuse(env, ctx.chat_id(), user_of(ctx));
        co_return;
    }
    set_state(ctx.conversation, State::repairing_waiting);
    ctx.conversation.set_data({{"fix_platform", platform}});
    if (env.ctx.shared_mode() && platform == platforms::VK) {
        co_await reply(env, ctx, VK_HELP_SHARED, plain());
        co_await seal_ask(env, ctx.chat_id(), "vk_key", &ctx.conversation, "");
        co_return;
    }
    co_await repair_help(env, ctx.chat_id(), platform);
}

awaitable<void> repair_incoming(Env& env, telegram::Context& ctx) {
    std::string platform = ctx.conversation.data().value("fix_platform", "");
    std::string text(text::trim_white(ctx.message->text));
    // In shared mode typed values are refused with FIX_NOT_HERE instead of parsed. For RUTUBE the
    // reply also carries the login button.
    if (env.ctx.shared_mode()) {
        if (platform == platforms::RUTUBE) {
            co_await reply(env, ctx, FIX_NOT_HERE, plain(rt_login_kb(false, true)));
        } else {
            co_await reply(env, ctx, FIX_NOT_HERE, plain());
        }
        co_return;
    }
    // RUTUBE text that does not look like cookies is answered with a hint: that a window is
    // already waiting, or the button to open one.
    if (platform == platforms::RUTUBE && !looks_like_cookies(text)) {
        if (rt_login_running(env)) {
            co_await reply(env, ctx, RT_WAITING_HINT, plain());
        } else {
            co_await reply(env, ctx, RT_PRESS_HINT, plain(rt_login_kb(false, true)));
        }
        co_return;
    }
    auto parsed = parse(platform, text);
    // Deletion comes before the ok check, so a message that parse marks for wiping is removed even
    // when its values are rejected.
    if (parsed.wipe_incoming) co_await delete_quietly(env, ctx);
    if (!parsed.ok) {
        co_await reply(env, ctx, parsed.message, plain());
        co_return;
    }
    co_await repair_apply(env, ctx.chat_id(), user_of(ctx), &ctx.conversation, platform, std::move(parsed));
}

awaitable<void> repair_apply(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation* conversation,
                             std::string platform, RepairResult parsed) {
    if (locked(env) || !env.ctx.agent) {
        co_await lock_refuse(env, chat, user);
        co_return;
    }
    json fields = parsed.secret.value_or(json::object());
    // VK mode follows the values. With a stream key it stays "dress" only when the stored record
    // already was dress, else it becomes "key". Without a stream key it is "token".
    if (platform == platforms::VK) {
        if (fields.contains("stream_key")) {
            fields["mode"] = stored_vk_mode(env) == "dress" ? "dress" : "key";
        } else {
            fields["mode"] = "token";
        }
    }
    bool ok = false;
    std::string text;
    {
        // An open lock must not close while a login is proven and perhaps renewed.
        app::LockHold busy(env.ctx);
        // previous is the record before the merge; put_back restores it on a failed proof, and
        // LOGIN_KEPT is appended only when there was one.
        auto previous = co_await store_merged(env, platform, std::move(fields));
        Proof proof = co_await prove(env, platform);
        ok = proof == Proof::proven;
        if (ok) {
            text = FIX_DONE;
        } else {
            co_await put_back(env, platform, previous);
            text = proof == Proof::refused ? FIX_REFUSED : FIX_UNREACHABLE;
            if (previous) text += LOGIN_KEPT;
        }
    }
    // On failure the conversation stays in repairing_waiting so new values can be sent. The
    // LockHold was already released when its block closed.
    if (ok && conversation) conversation->clear();
    co_await push_state(env);
    if (ok && platform == platforms::VK) co_await vk_key_to_relay(env);
    co_await say(env, chat, std::move(text), plain());
}

}  // namespace lumar::bot
