// The setup dialogs' entries from elsewhere: the platform card's buttons and the values
// of a sealed page, which go through the same parse and finishing as typed values.
#include "agent/bot/setup.hpp"

#include "agent/base/text.hpp"

#include "agent/bot/lock.hpp"
#include "agent/bot/repair.hpp"
#include "agent/bot/roles.hpp"
#include "agent/bot/say.hpp"
#include "agent/bot/seal.hpp"
#include "agent/bot/setup_parse.hpp"
#include "agent/bot/states.hpp"
#include "agent/bot/youtube_setup.hpp"
#include "agent/platforms/vk_values.hpp"

namespace lumar::bot {

namespace {


// Field names in lower case, empty values left out.
std::map<std::string, std::string> page_fields(const json& fields) {
    std::map<std::string, std::string> out;
    // A non-object gives an empty map. That leads to empty text and the parser's not-found
    // message.
    if (!fields.is_object()) return out;
    for (const auto& [name, value] : fields.items()) {
        // Because names are lower-cased, two names that differ only in case share one key, and one
        // value overwrites the other.
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) out[text::ascii_lower(name)] = value;
    }
    return out;
}

// The first listed name that is present wins, so {"community", "group"} prefers community. The
// field is erased so joined_values will not repeat it.
std::string take(std::map<std::string, std::string>& fields, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = fields.find(name);
        if (it == fields.end()) continue;
        std::string value = std::move(it->second);
        fields.erase(it);
        return value;
    }
    return {};
}

// std::map iterates in name order, so the joined lines come sorted by field name, not in page
// order.
std::string joined_values(const std::map<std::string, std::string>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += "\n";
        out += value;
    }
    return out;
}

awaitable<void> seal_vk_key(Env& env, SealValues values) {
    auto fields = page_fields(values.fields);
    std::string group = take(fields, {"community", "group"});
    std::string url = take(fields, {"rtmp_url", "url", "server"});
    std::string key = take(fields, {"stream_key", "key"});
    // With both url and key present, parse_vk gets the two lines it reads as address plus key.
    // Otherwise the leftover fields are joined; url and key have already been taken out of that
    // map.
    std::string text = !url.empty() && !key.empty() ? url + "\n" + key : joined_values(fields);
    // When nothing else is left, a lone url or a lone key is parsed on its own.
    if (text.empty()) text = url.empty() ? key : url;
    auto parsed = parse(platforms::VK, text);
    if (!parsed.ok) {
        // On failure the page is offered again with the parser's message, and no conversation
        // state is changed.
        co_await seal_ask(env, values.chat, "vk_key", values.conversation, parsed.message);
        co_return;
    }
    // With no owner known, 0 is passed on as the user.
    std::int64_t user = owner_id(env).value_or(0);
    // A sealed value made for a repair goes to the repair path instead of setup.
    if (values.fix) {
        co_await repair_apply(env, values.chat, user, values.conversation, platforms::VK, std::move(parsed));
        co_return;
    }
    // Without a dialog the values still need a place for the community to wait in.
    telegram::Conversation scratch;
    // The scratch conversation lives in the coroutine frame, so it stays valid across the co_await
    // below.
    auto& conversation = values.conversation ? *values.conversation : scratch;
    set_state(conversation, State::setup_waiting);
    conversation.merge({{"setup_platform", "vk"}, {"vk_way", values.way}});
    // When community_id resolves the group text, the id is stored as vk_group and its number is
    // passed on.
    auto community = platforms::community_id(group);
    if (community) conversation.merge({{"vk_group", community.value}});
    co_await vk_secret_in(env, values.chat, user, conversation, std::move(*parsed.secret), std::move(parsed.message),
                          community.number());
}

awaitable<void> seal_rutube(Env& env, SealValues values) {
    auto fields = page_fields(values.fields);
    std::string text;
    // page_fields lower-cased the names, so refreshToken is looked up as "refreshtoken". It is
    // rebuilt with the parser's exact spelling in `name=value` lines.
    if (fields.count("jwt") && fields.count("refreshtoken") && fields.count("csrftoken")) {
        text = "jwt=" + fields["jwt"] + "\nrefreshToken=" + fields["refreshtoken"] + "\ncsrftoken=" + fields["csrftoken"];
    } else {
        // Otherwise the values, in name order, reach parse's three-line fallback.
        text = joined_values(fields);
    }
    auto parsed = parse(platforms::RUTUBE, text);
    if (!parsed.ok) {
        co_await seal_ask(env, values.chat, "rutube_manual", values.conversation, parsed.message);
        co_return;
    }
    // Only a dialog that belongs to RUTUBE setup or RUTUBE repair is cleared; another dialog open
    // in the chat is left alone.
    if (values.conversation) {
        const auto& data = values.conversation->data();
        if (data.value("setup_platform", "") == "rutube" || data.value("fix_platform", "") == "rutube") {
            values.conversation->clear();
        }
    }
    // finish_setup gets no conversation, because any RUTUBE dialog was already cleared above.
    co_await finish_setup(env, values.chat, owner_id(env).value_or(0), nullptr, platforms::RUTUBE,
                          std::move(*parsed.secret));
}

// The card's button: for RUTUBE the setup dialog with its login button in front.
awaitable<void> card_fix(Env& env, telegram::Context& ctx, std::string platform) {
    // The lock is checked before the dialog opens; a locked bot answers with the refusal instead.
    if (locked(env)) {
        co_await lock_refuse(env, ctx.chat_id(), user_of(ctx));
        co_return;
    }
    co_await setup_go(env, ctx, std::move(platform));
}

// Unlike card_fix, this entry does no lock check before opening the VK setup.
awaitable<void> card_vk_way(Env& env, telegram::Context& ctx) { co_await setup_go(env, ctx, platforms::VK); }

}  // namespace

void install_setup(Env& env) {
    // The lambdas capture env by reference, so env must outlive everything that can call these
    // hooks.
    env.platform_fix = [&env](telegram::Context& ctx, std::string platform) {
        return card_fix(env, ctx, std::move(platform));
    };
    env.vk_way_menu = [&env](telegram::Context& ctx) { return card_vk_way(env, ctx); };
    // These keys must match the kind strings in the seal texts table: "vk_key" and
    // "rutube_manual".
    env.seal_appliers["vk_key"] = seal_vk_key;
    env.seal_appliers["rutube_manual"] = seal_rutube;
    env.finish_setup = [&env](std::int64_t chat, std::string platform, json record) {
        return finish_setup(env, chat, owner_id(env).value_or(0), nullptr, std::move(platform), std::move(record));
    };
    install_youtube(env);
}

}  // namespace lumar::bot
