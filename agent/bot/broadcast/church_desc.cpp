/*
 * Keeps one church description in the vault's meta and uses it as the text under each new
 * broadcast. When it is empty or unreadable, the broadcast title plus a preacher line is used
 * instead. The command shows the current text with sample, remove and keep buttons and puts the
 * conversation into the waiting state. The next message must be non-empty, must not start with a
 * slash and must be at most DESC_MAX code points before it is saved. The sample button saves the
 * sample text, and the remove button saves an empty string, which reading treats as no
 * description.
 */
#include "agent/bot/broadcast/church_desc.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"

namespace lumar::bot {

namespace {

constexpr const char* CHURCH_DESC = "church_desc";

// Without an agent this gives an empty string, which means "none". A vault failure gives nullopt,
// so callers can tell an unreadable description from an absent one.
std::optional<std::string> stored(Env& env) {
    if (!env.ctx.agent) return std::string();
    try {
        return as_text(env.ctx.agent->vault().get_meta(CHURCH_DESC));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string broadcast_description(Env& env, const std::string& title, const std::string& preacher) {
    auto text = stored(env);
    if (!text) log::warning(log::ROOT, "{}", LOG_DESC_UNREADABLE);
    // Both the unreadable and the empty case fall through. Title T with preacher P gives T, a
    // newline, then PREACHES_LINE filled with P; with no preacher the result is T alone.
    if (text && !text->empty()) return *text;
    std::string out = title;
    if (!preacher.empty()) out += "\n" + fmt::format(fmt::runtime(PREACHES_LINE), preacher);
    return out;
}

awaitable<void> cmd_church_desc(Env& env, telegram::Context& ctx) {
    ctx.conversation.clear();
    set_state(ctx.conversation, State::church_desc_waiting);
    // An unreadable description shows here as none, with no warning.
    std::string current = stored(env).value_or("");
    std::string state = current.empty() ? std::string(DESC_NONE)
                                        : fmt::format(fmt::runtime(DESC_NOW), html_escape(current));
    std::string text = fmt::format(fmt::runtime(DESC_SCREEN), fmt::arg("state", state),
                                   fmt::arg("sample", html_escape(DESC_SAMPLE)));
    using telegram::InlineButton;
    telegram::InlineKeyboard kb{{{InlineButton::callback(BTN_DESC_SAMPLE, "church_desc_sample")}}};
    // The remove button appears only when there is a description to remove.
    if (!current.empty()) kb.rows.push_back({InlineButton::callback(BTN_DESC_OFF, "church_desc_off")});
    kb.rows.push_back({InlineButton::callback(BTN_DESC_KEEP, "cancel")});
    co_await reply(env, ctx, std::move(text), html(std::move(kb)));
}

awaitable<void> on_church_desc(Env& env, telegram::Context& ctx) {
    std::string text(text::trim_white(ctx.message->text));
    if (text.empty()) {
        co_await reply(env, ctx, DESC_EMPTY, plain());
        co_return;
    }
    // Refusing a leading slash keeps a command sent while waiting from being saved as the
    // description.
    if (text.starts_with("/")) {
        co_await reply(env, ctx, DESC_COMMAND, plain());
        co_return;
    }
    // The limit counts code points, not bytes, so 3000 Cyrillic letters (about 6000 bytes) still
    // fit.
    if (std::size_t n = utf8::count(text); n > DESC_MAX) {
        co_await reply(env, ctx, fmt::format(fmt::runtime(DESC_TOO_LONG), fmt::arg("n", n), fmt::arg("max", DESC_MAX)),
                       plain());
        co_return;
    }
    // The conversation is cleared only once the text is accepted. Each rejection above returns
    // with the waiting state kept, so the person can send another text.
    ctx.conversation.clear();
    co_await set_meta(env, CHURCH_DESC, text);
    co_await reply(env, ctx, DESC_SAVED, plain());
}

awaitable<void> cb_desc_sample(Env& env, telegram::Context& ctx) {
    co_await set_meta(env, CHURCH_DESC, DESC_SAMPLE);
    ctx.conversation.clear();
    set_state(ctx.conversation, State::church_desc_waiting);
    co_await reply(env, ctx, fmt::format(fmt::runtime(DESC_SAMPLE_TAKEN), html_escape(DESC_SAMPLE)), html());
}

awaitable<void> cb_desc_off(Env& env, telegram::Context& ctx) {
    ctx.conversation.clear();
    // Saving an empty string, rather than deleting the key, makes `stored` return empty, so
    // broadcasts fall back to the title and preacher.
    co_await set_meta(env, CHURCH_DESC, "");
    co_await reply(env, ctx, DESC_REMOVED, plain());
}

}  // namespace lumar::bot
