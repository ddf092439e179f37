/*
 * Runs the /setup dialog for VK and RUTUBE and hands YouTube to youtube_start. setup_go sets
 * State::setup_waiting and seeds the conversation data; cb_vk_way changes the VK way.
 * setup_incoming tests each message in a fixed order: it asks for more, holds values until a
 * community comes, or calls finish_setup. finish_setup merges the record, proves it while the lock
 * is held open, and puts the earlier record back on failure. On success it marks the platform
 * live, pushes state and reports the bound platforms. In shared mode secrets come only through the
 * sealed input.
 */
#include "agent/bot/connect/setup.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/text.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/connect/setup_store.hpp"
#include "agent/bot/connect/setup_texts.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/secrets/cookie_check.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/secrets/setup_parse.hpp"
#include "agent/platforms/vk_values.hpp"
#include "agent/secrets/platform_config.hpp"

namespace lumar::bot {

namespace {

using telegram::InlineButton;
using telegram::InlineKeyboard;

constexpr const char* VK_SITE = "vk.com";
constexpr const char* VK_KEY_KIND = "vk_key";

// The four ways a VK setup can take; cb_vk_way ignores any other button data.
bool known_way(const std::string& way) { return way == "dress" || way == "miniapp" || way == "key" || way == "token"; }

InlineKeyboard vk_ways_kb(bool shared) {
    InlineKeyboard out;
    out.rows.push_back({InlineButton::callback(VK_WAY_DRESS_BTN, "vkw:dress")});
    out.rows.push_back({InlineButton::callback(VK_WAY_MINIAPP_BTN, "vkw:miniapp")});
    // The token button is left out in shared mode.
    if (!shared) out.rows.push_back({InlineButton::callback(VK_WAY_TOKEN_BTN, "vkw:token")});
    return out;
}

std::string way_help(const std::string& way) {
    // Dress and key help get the default ingest address, miniapp gets VK_SITE twice, and any other
    // way gets the token help.
    if (way == "dress") return fmt::format(fmt::runtime(VK_WAY_HELP_DRESS), platforms::VK_DEFAULT_INGEST);
    if (way == "key") return fmt::format(fmt::runtime(VK_WAY_HELP_KEY), platforms::VK_DEFAULT_INGEST);
    if (way == "miniapp") return fmt::format(fmt::runtime(VK_WAY_HELP_MINIAPP), VK_SITE, VK_SITE);
    return VK_WAY_HELP_TOKEN;
}

const char* way_help_shared(const std::string& way) {
    if (way == "dress") return VK_WAY_HELP_SHARED_DRESS;
    if (way == "key") return VK_WAY_HELP_SHARED_KEY;
    if (way == "token") return VK_WAY_HELP_SHARED_TOKEN;
    // miniapp has no shared help, so cb_vk_way falls back to way_help for it.
    return nullptr;
}

// A missing or non-string field gives "".
std::string string_field(const json& data, const char* name) {
    auto it = data.find(name);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string command_platform(const telegram::Message& message) {
    std::string name = message.command();
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (auto at = name.find('@'); at != std::string::npos) name.erase(at);
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Example: "/Setup_VK@SomeBot" becomes "Setup_VK@SomeBot", then "Setup_VK", then "setup_vk",
    // then "vk". A bare "/vk" also gives "vk".
    if (name.rfind("setup_", 0) == 0) name.erase(0, 6);
    return name;
}

std::string vk_notes(const json& record) {
    std::string mode = secrets::vk_mode(record);
    std::string group = as_text(record.value("group_id", json()));
    // The name notes are added only when the community was given as a name rather than a number.
    bool number = platforms::community_id(group).number();
    // The dress note needs a complete dress record: community, stream key and ingest address all
    // present.
    bool dress = mode == "dress" && !group.empty() && !as_text(record.value("stream_key", json())).empty() &&
                 !as_text(record.value("rtmp_url", json())).empty();
    if (dress) return std::string(DRESS_NOTE) + (number ? "" : DRESS_NAME_NOTE);
    if (mode == "miniapp" && !group.empty()) return std::string(MINIAPP_NOTE) + (number ? "" : MINIAPP_NAME_NOTE);
    return {};
}

// Read failures and non-object records give an empty object, for which vk_notes adds nothing.
json vk_record(Env& env) {
    try {
        auto record = env.ctx.agent->vault().get(platforms::VK);
        return record && record->is_object() ? *record : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

// finish_setup calls mark_live only for platforms the agent already has a client for.
bool has_client(Env& env, const std::string& platform) {
    return env.ctx.agent && env.ctx.agent->platforms().count(platform) > 0;
}

awaitable<void> ask_vk_key(Env& env, std::int64_t chat, telegram::Conversation* conversation, std::string lead) {
    co_await seal_ask(env, chat, VK_KEY_KIND, conversation, std::move(lead));
}

awaitable<void> finish_vk_group(Env& env, telegram::Context& ctx, json values, const std::string& group) {
    values["group_id"] = group;
    co_await finish_setup(env, ctx.chat_id(), user_of(ctx), &ctx.conversation, platforms::VK, std::move(values));
}

// The community arrives after the values were held.
awaitable<void> vk_group_for_held(Env& env, telegram::Context& ctx, std::string text) {
    // The held values come from vk_secret_in; the message text is now read as the community.
    json held = ctx.conversation.data()["vk_secret"];
    auto community = platforms::community_id(text);
    // A numeric community is always accepted; a name only when the held values are in dress mode.
    if (community.number() || (community && string_field(held, "mode") == "dress")) {
        co_await finish_vk_group(env, ctx, held, community.value);
        co_return;
    }
    // A recognized name that is not a number gets VK_NEED_NUMBER, unrecognized text gets
    // SETUP_VK_NO_GROUP. The held values stay for the next message either way.
    co_await reply(env, ctx, community ? VK_NEED_NUMBER : SETUP_VK_NO_GROUP, html());
}

}  // namespace

awaitable<void> cmd_setup(Env& env, telegram::Context& ctx) {
    co_await setup_go(env, ctx, command_platform(*ctx.message));
}

awaitable<void> setup_go(Env& env, telegram::Context& ctx, std::string platform) {
    // The platform is checked before the lock, as in /fix.
    if (platform != "youtube" && platform != "vk" && platform != "rutube") {
        co_await reply(env, ctx, SETUP_WHAT, plain());
        co_return;
    }
    if (locked(env)) {
        co_await lock_refuse(env, ctx.chat_id(), user_of(ctx));
        co_return;
    }
    if (platform == "youtube") {
        co_await youtube_start(env, ctx.chat_id(), user_of(ctx), ctx.conversation);
        co_return;
    }
    set_state(ctx.conversation, State::setup_waiting);
    if (platform == "vk") {
        // VK starts in the dress way with no held values and no community; set_data rather than
        // merge starts from this data alone.
        ctx.conversation.set_data(
            {{"setup_platform", "vk"}, {"vk_way", "dress"}, {"vk_secret", nullptr}, {"vk_group", ""}});
        bool shared = env.ctx.shared_mode();
        co_await reply(env, ctx, shared ? SETUP_VK_SHARED : SETUP_HELP_VK, html(vk_ways_kb(shared)));
        co_return;
    }
    ctx.conversation.set_data({{"setup_platform", "rutube"}});
    co_await reply(env, ctx, SETUP_HELP_RUTUBE, html(rt_login_kb(false, true)));
}

awaitable<void> cb_vk_way(Env& env, telegram::Context& ctx) {
    // Drops the four-character "vkw:" prefix of the button data.
    std::string way = ctx.callback->data.substr(4);
    if (!known_way(way)) co_return;
    auto& conversation = ctx.conversation;
    json data = conversation.data();
    bool changed = string_field(data, "vk_way") != way;
    set_state(conversation, State::setup_waiting);
    json update = {{"setup_platform", "vk"}, {"vk_way", way}};
    // Held values already carry the previous way's mode, so switching ways drops them.
    if (changed) update["vk_secret"] = nullptr;
    conversation.merge(update);
    std::string group = string_field(data, "vk_group");
    // A community given earlier is all the miniapp way needs, so setup finishes at once.
    if (way == "miniapp" && !group.empty()) {
        json values = {{"mode", "miniapp"}, {"group_id", group}};
        co_await finish_setup(env, ctx.chat_id(), user_of(ctx), &conversation, platforms::VK, std::move(values));
        co_return;
    }
    if (env.ctx.shared_mode() && way_help_shared(way)) {
        std::string text = way_help_shared(way);
        // The token way has shared help but no sealed key input.
        if (way == "token") {
            co_await reply(env, ctx, std::move(text), plain());
        } else {
            co_await ask_vk_key(env, ctx.chat_id(), &conversation, std::move(text));
        }
        co_return;
    }
    co_await reply(env, ctx, way_help(way), html());
}

awaitable<void> setup_incoming(Env& env, telegram::Context& ctx) {
    std::string text(text::trim_white(ctx.message->text));
    json data = ctx.conversation.data();
    std::string platform = string_field(data, "setup_platform");
    std::string way = string_field(data, "vk_way");
    if (way.empty()) way = "dress";
    bool shared = env.ctx.shared_mode();

    // Held values take precedence: the message is then the community, whatever the way.
    if (platform == "vk" && data.contains("vk_secret") && data["vk_secret"].is_object()) {
        co_await vk_group_for_held(env, ctx, text);
        co_return;
    }
    if (platform == "vk" && way == "dress") {
        auto community = platforms::community_id(text);
        // A community that does not also parse as values is remembered with whether it is numeric,
        // and the key is asked next. Text that parses as values falls through.
        if (community && !parse(platform, text).ok) {
            ctx.conversation.merge({{"vk_group", community.value}, {"vk_group_number", community.number()}});
            if (shared) {
                co_await ask_vk_key(env, ctx.chat_id(), &ctx.conversation, VK_DRESS_NEED_KEY_SHARED);
            } else {
                co_await reply(env, ctx, VK_DRESS_NEED_KEY, html());
            }
            co_return;
        }
    }
    if (platform == "vk" && way == "miniapp") {
        auto community = platforms::community_id(text);
        if (community) {
            json values = {{"mode", "miniapp"}};
            co_await finish_vk_group(env, ctx, std::move(values), community.value);
            co_return;
        }
        // In the miniapp way, text that parses as values still goes on to the value path.
        if (!parse(platform, text).ok) {
            co_await reply(env, ctx, SETUP_VK_NO_GROUP, html());
            co_return;
        }
    }
    if (platform == "rutube" && !looks_like_cookies(text)) {
        if (rt_login_running(env)) {
            co_await reply(env, ctx, RT_WAITING_HINT, plain());
        } else {
            co_await reply(env, ctx, RT_PRESS_HINT, plain(rt_login_kb(false, true)));
        }
        co_return;
    }
    // In shared mode chat values are refused: VK opens the sealed input, the others get
    // VK_KEY_NOT_HERE.
    if (shared) {
        if (platform == "vk") {
            co_await ask_vk_key(env, ctx.chat_id(), &ctx.conversation, VK_KEY_NOT_HERE);
        } else {
            co_await reply(env, ctx, VK_KEY_NOT_HERE, plain());
        }
        co_return;
    }
    auto parsed = parse(platform, text);
    // The message is deleted before answering, whether or not it parsed.
    co_await delete_quietly(env, ctx);
    if (!parsed.ok) {
        if (platform == "vk" && way == "dress") {
            co_await reply(env, ctx, VK_DRESS_HOW, html());
        } else {
            co_await reply(env, ctx, parsed.message, plain());
        }
        co_return;
    }
    if (platform == "vk") {
        // vk_group_number was stored when the community came first in the dress way.
        bool number = data.value("vk_group_number", false);
        co_await vk_secret_in(env, ctx.chat_id(), user_of(ctx), ctx.conversation, std::move(*parsed.secret),
                              std::move(parsed.message), number);
        co_return;
    }
    co_await finish_setup(env, ctx.chat_id(), user_of(ctx), &ctx.conversation, platform, std::move(*parsed.secret));
}

awaitable<void> vk_secret_in(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation,
                             json values, std::string message, bool group_is_number) {
    json data = conversation.data();
    std::string way = string_field(data, "vk_way");
    if (way.empty()) way = "dress";
    // Mode follows the way. With a stream key, way "dress" gives "dress" and way "miniapp" gives
    // "key". Values without a stream key give "token".
    if (values.contains("stream_key")) {
        values["mode"] = way == "dress" ? "dress" : "key";
    } else {
        values["mode"] = "token";
    }
    std::string group = string_field(data, "vk_group");
    // With a community already known that is numeric, or with dress values, setup finishes.
    // Otherwise the values are held in vk_secret and the community is asked for, with parse's
    // message in front.
    if (!group.empty() && (group_is_number || values["mode"] == "dress")) {
        values["group_id"] = group;
        co_await finish_setup(env, chat, user, &conversation, platforms::VK, std::move(values));
        co_return;
    }
    bool dress = values["mode"] == "dress";
    conversation.merge({{"vk_secret", std::move(values)}});
    co_await say(env, chat, message + (dress ? VK_THEN_GROUP_DRESS : VK_THEN_GROUP), plain());
}

awaitable<bool> finish_setup(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation* conversation,
                             std::string platform, json fields) {
    if (locked(env) || !env.ctx.agent) {
        co_await lock_refuse(env, chat, user);
        co_return false;
    }
    // An open lock must not close while a login is proven and perhaps renewed.
    app::LockHold busy(env.ctx);
    // previous is the record before the merge; put_back restores it when the proof fails.
    auto previous = co_await store_merged(env, platform, std::move(fields));
    Proof proof = co_await prove(env, platform);
    // The conversation ends whatever the proof gave, unlike repair_apply, which keeps waiting on
    // failure. The LockHold above lasts until this coroutine returns.
    if (conversation) conversation->clear();
    if (proof != Proof::proven) {
        co_await put_back(env, platform, previous);
        std::string text = fmt::format(fmt::runtime(proof == Proof::refused ? SETUP_REFUSED : SETUP_UNREACHABLE),
                                       platform);
        if (previous) text += LOGIN_KEPT;
        co_await say(env, chat, std::move(text), plain());
        co_return false;
    }
    // Only a proven RUTUBE login resets its renewal failures.
    if (platform == platforms::RUTUBE) co_await rt_forget_failures(env);
    if (has_client(env, platform)) co_await mark_live(env, platform, "ok");
    co_await push_state(env);
    if (platform == platforms::VK) co_await vk_key_to_relay(env);

    std::string text = platform == platforms::RUTUBE ? RT_CONNECTED : CONNECTED;
    if (platform == platforms::RUTUBE) {
        // A learned channel name replaces the plain RUTUBE text. When it differs from the stored
        // one (was non-empty), RT_NOT_OURS is added.
        auto [name, was] = co_await rt_channel_learn(env);
        if (!name.empty()) {
            text = fmt::format(fmt::runtime(RT_CONNECTED_AS), rt_channel_words(name, was));
            if (!was.empty()) text += RT_NOT_OURS;
        }
    }
    // Then come the bound platforms, for VK the notes on the stored record, and KEYS_WHERE. The
    // true result tells the caller the platform connected.
    text += fmt::format(fmt::runtime(PLATFORMS_LINE), bound_titles(env));
    if (platform == platforms::VK) text += vk_notes(vk_record(env));
    text += KEYS_WHERE;
    co_await say(env, chat, std::move(text), plain());
    co_return true;
}

}  // namespace lumar::bot
