// The owner's menu of announcement chats: which of the church's groups and channels hear
// about a starting broadcast, switched on and off by a press.
#include "agent/bot/watch/announce.hpp"

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/people/pairing.hpp"
#include "agent/bot/watch/watch_texts.hpp"

namespace lumar::bot {

namespace {

using telegram::InlineButton;
using telegram::InlineKeyboard;

constexpr std::size_t BUTTON_MAX = 64;

struct Menu {
    std::string text;
    InlineKeyboard buttons;
};

// Builds one button per chat from ann_chats: a bell when chat_on says it is on, a muted bell
// otherwise, a placeholder for an empty title and NO_RIGHTS when the bot cannot post. Each button
// carries "ann:t:{id}". With no chats it returns MENU_EMPTY and no rows, which send_menu relies
// on.
Menu menu(Env& env) {
    auto chats = ann_chats(env);
    if (chats.empty()) return {MENU_EMPTY, {}};
    Menu out{MENU_HEAD, {}};
    for (const auto& chat : chats) {
        std::string label = std::string(chat_on(env, chat.id) ? "🔔" : "🔕") + " " +
                            (chat.title.empty() ? std::string(NAMELESS_CHAT) : chat.title) +
                            (chat.can_post ? "" : NO_RIGHTS);
        out.buttons.rows.push_back({InlineButton::callback(utf8::cut(label, BUTTON_MAX), "ann:t:" + std::to_string(chat.id))});
    }
    return out;
}

// The chat's id in the switched-off list, or out of it; whether it is now on.
awaitable<bool> toggle_chat(Env& env, std::int64_t id) {
    // The stored "announce_off" list holds chat ids as text, and a non-array value counts as an
    // empty list. An id found in the list was off, so removing it turns the chat on. For example,
    // ["-100","-200"] with id -200 becomes ["-100"] and the result is true.
    std::vector<std::string> off;
    auto stored = meta(env, "announce_off");
    if (stored.is_array()) {
        for (const auto& v : stored) off.push_back(as_text(v));
    }
    std::string key = std::to_string(id);
    auto it = std::find(off.begin(), off.end(), key);
    bool now_on = it != off.end();
    if (now_on) {
        off.erase(it);
    } else {
        off.push_back(key);
    }
    // Sorting keeps the stored list independent of the order of presses.
    std::sort(off.begin(), off.end());
    json value = off;
    co_await set_meta(env, "announce_off", std::move(value));
    co_return now_on;
}

awaitable<void> send_menu(Env& env, telegram::Context& ctx) {
    auto m = menu(env);
    // Without rows the reply goes out with no markup rather than with an empty keyboard.
    auto opts = m.buttons.rows.empty() ? html() : html(std::move(m.buttons));
    co_await reply(env, ctx, std::move(m.text), std::move(opts));
}

bool known_chat(Env& env, std::int64_t id) {
    for (const auto& chat : ann_chats(env)) {
        if (chat.id == id) return true;
    }
    return false;
}

awaitable<void> switch_chat(Env& env, telegram::Context& ctx, std::int64_t id) {
    // Only chats that ann_chats knows can reach the off list; an unknown id does nothing.
    if (!known_chat(env, id)) co_return;
    co_await toggle_chat(env, id);
    // The menu is rebuilt after the toggle is saved, so the edited message shows the new bell.
    auto m = menu(env);
    const auto* message = ctx.callback->message ? &*ctx.callback->message : nullptr;
    if (!message) co_return;
    // The toggle is already stored, so a failed edit is only logged.
    try {
        auto opts = html(std::move(m.buttons));
        co_await env.bot.edit_message_text(message->chat.id, message->message_id, std::move(m.text), std::move(opts));
    } catch (const std::exception& e) {
        log::info(log::ROOT, "меню оповещений не обновил: {}", error_kind(e));
    }
}

}  // namespace

awaitable<void> cb_ann(Env& env, telegram::Context& ctx) {
    // The press is answered before any check, so it is acknowledged even when it is then ignored.
    co_await telegram::answer_quietly(env.bot, ctx.callback->id);
    std::int64_t user = user_of(ctx);
    if (!env.ctx.shared_mode() || !is_owner(env, user)) co_return;
    if (only_helper(env, user)) {
        co_await helper_no(env, ctx);
        co_return;
    }
    std::string data = ctx.callback->data;
    if (data == "ann:menu") {
        // The people sync runs first so the menu lists the chats as they are now.
        co_await people_sync(env);
        co_await send_menu(env, ctx);
    } else if (data.starts_with("ann:t:")) {
        // Six characters strip "ann:t:"; a chat is switched only when whole_number yields an id.
        if (auto id = whole_number(json(data.substr(6)))) co_await switch_chat(env, ctx, *id);
    }
}

}  // namespace lumar::bot
