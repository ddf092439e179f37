/*
 * Manages the relay's manual RTMP outputs and the commands around them: /obs gives the ingest
 * server, /targets lists outputs with remove buttons, and /live opens the live page. An output is
 * added either through the sealed page RTMP_OUT, whose values come back into apply_rtmp_out, or,
 * outside shared mode, by parsing /addtarget with pieces. Both paths check the name and address
 * with output_name_ok and output_url_ok. Both then call the relay through on_worker, and
 * add_on_worker turns TargetRefused into false. Removal through the "rmout:" button also goes
 * through on_worker and touches only manual outputs.
 */
#include "agent/bot/watch/outputs.hpp"

#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/core/health_texts.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/watch/watch_texts.hpp"

namespace lumar::bot {

namespace {

using telegram::InlineButton;
using telegram::InlineKeyboard;

// Name and key limits are counted in code points, the host limit in bytes, and callback data in
// bytes.
constexpr std::size_t OUT_NAME_MAX = 24;
constexpr std::size_t HOST_MAX = 253;
constexpr std::size_t KEY_MAX = 512;
constexpr std::size_t CALLBACK_MAX = 64;
constexpr const char* RTMP_OUT = "rtmp_out";

// The code points of a UTF-8 text; nullopt for broken UTF-8.
std::optional<std::u32string> code_points(std::string_view s) {
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; anything else fails. 0x7F >> len keeps the payload bits, so for "Я" (0xD0 0xAF) the value
    // is 0x10, then (0x10 << 6) | 0x2F = 0x42F. Each continuation byte must be 10xxxxxx, and a
    // sequence cut short by the end of the text fails.
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return std::nullopt;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            auto n = static_cast<unsigned char>(s[i + k]);
            if ((n >> 6) != 2) return std::nullopt;
            c = (c << 6) | (n & 0x3F);
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

// Ё and ё lie outside the contiguous range from А to я, so they are listed separately.
bool name_letter(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           (c >= U'А' && c <= U'я') || c == U'Ё' || c == U'ё';
}

bool ascii_digits(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each run of white space becomes one space, and leading and trailing runs vanish because a space
// is added only before a following character. For example, "  a \n b " becomes "a b".
std::string collapse_white(std::string_view s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// "/addtarget name address key…": at most four pieces split at white space, the last
// keeping its inner blanks.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < text.size()) {
        while (i < text.size() && white(text[i])) ++i;
        if (i >= text.size()) break;
        if (out.size() == 3) {
            out.emplace_back(text::trim(text.substr(i)));
            break;
        }
        std::size_t end = i;
        while (end < text.size() && !white(text[end])) ++end;
        out.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

void add_output(relay::Relay* relay, std::string name, std::string url, std::string key) {
    relay->add_manual(name, url, key);
}

// Only a manual output of that name is removed, never a platform target; false when there is none.
bool remove_output(relay::Relay* relay, std::string name) {
    for (const auto& t : relay->list_targets()) {
        if (t.name == name && t.kind == relay::MANUAL) {
            relay->remove_manual(name);
            return true;
        }
    }
    return false;
}

// Adds on a worker; false when the relay refused the name.
awaitable<bool> add_on_worker(Env& env, std::string name, std::string url, std::string key) {
    // bind stores the relay pointer and the strings in the callable that runs on the worker.
    auto call = std::bind(add_output, env.ctx.relay.get(), std::move(name), std::move(url), std::move(key));
    try {
        co_await on_worker(env.ctx.workers, std::move(call));
    } catch (const relay::TargetRefused&) {
        co_return false;
    }
    co_return true;
}

std::int64_t chat_of(telegram::Context& ctx) {
    // A chat id of 0 means no chat, so the user's id is used instead.
    if (ctx.chat_id() != 0) return ctx.chat_id();
    return user_of(ctx);
}

// A message that carried a key goes from the chat before anything is answered; a
// failure to delete it (too old, no right) changes nothing else.
awaitable<void> delete_key_message(Env& env, telegram::Context& ctx) {
    // Without a message, for example when a button was pressed, there is nothing to delete.
    if (!ctx.message) co_return;
    try {
        co_await env.bot.delete_message(ctx.message->chat.id, ctx.message->message_id);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "сообщение с ключом не удалил: {}", error_kind(e));
    }
}

awaitable<void> ask_page(Env& env, std::int64_t chat, telegram::Conversation* conversation, std::string lead) {
    co_await seal_ask(env, chat, RTMP_OUT, conversation, std::move(lead));
}

awaitable<void> apply_rtmp_out(Env& env, SealValues values) {
    json fields = json::object();
    // Field names are lowered and values trimmed, so the page's field case and surrounding blanks
    // do not matter.
    for (const auto& [k, v] : values.fields.items()) {
        fields[text::ascii_lower(k)] = std::string(text::trim_white(as_text(v)));
    }
    std::string name = collapse_white(fields.value("name", ""));
    std::string url = fields.value("rtmp_url", "");
    std::string key = fields.value("stream_key", "");
    // Name, address and key are checked in that order, and the first failure reopens the page with
    // its refusal as the lead. A key must be non-empty, at most KEY_MAX code points and free of
    // white space.
    const char* refusal = nullptr;
    if (!output_name_ok(name)) {
        refusal = OUT_BAD_NAME;
    } else if (!output_url_ok(url)) {
        refusal = OUT_BAD_URL;
    } else if (key.empty() || utf8::count(key) > KEY_MAX || text::has_white(key)) {
        refusal = OUT_BAD_KEY;
    }
    if (refusal) {
        std::string lead = refusal;
        co_await ask_page(env, values.chat, values.conversation, std::move(lead));
        co_return;
    }
    if (!env.ctx.relay) {
        std::string off = relay_off(env.ctx.cloud);
        auto opts = plain();
        co_await say(env, values.chat, off, opts);
        co_return;
    }
    // A name the relay refuses also reopens the page, with the bad-name lead.
    if (!co_await add_on_worker(env, name, url, key)) {
        std::string lead = OUT_BAD_NAME;
        co_await ask_page(env, values.chat, values.conversation, std::move(lead));
        co_return;
    }
    log::info(log::ROOT, "свой выход «{}» добавлен со страницы", name);
    std::string said = fmt::format(fmt::runtime(OUT_OK), name);
    auto opts = plain();
    co_await say(env, values.chat, said, opts);
}

}  // namespace

// A name has 1 to 24 code points, starts with a letter or digit, and may also contain space, "_",
// "." and "-". The platform names youtube, rutube and vk are refused in any ASCII case, so
// "YouTube" fails while "Мой канал" passes.
bool output_name_ok(std::string_view name) {
    auto points = code_points(name);
    if (!points || points->empty() || points->size() > OUT_NAME_MAX) return false;
    if (!name_letter((*points)[0])) return false;
    for (char32_t c : *points) {
        if (!name_letter(c) && c != U' ' && c != U'_' && c != U'.' && c != U'-') return false;
    }
    std::string low = text::ascii_lower(std::string(name));
    return low != "youtube" && low != "rutube" && low != "vk";
}

bool output_url_ok(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("rtmp://")) {
        rest = url.substr(7);
    } else if (url.starts_with("rtmps://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    std::size_t host_end = 0;
    while (host_end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[host_end])) ||
                                      rest[host_end] == '.' || rest[host_end] == '-')) {
        ++host_end;
    }
    if (host_end == 0 || host_end > HOST_MAX) return false;
    rest = rest.substr(host_end);
    if (rest.starts_with(":")) {
        std::size_t port_end = rest.find('/');
        if (!ascii_digits(rest.substr(1, port_end == std::string_view::npos ? port_end : port_end - 1), 1, 5)) {
            return false;
        }
        rest = port_end == std::string_view::npos ? std::string_view{} : rest.substr(port_end);
    }
    if (rest.empty()) return true;
    return rest.starts_with("/") && !text::has_white(rest);
}

std::optional<InlineButton> live_button(Env& env) {
    if (!env.ctx.shared_mode() || !env.ctx.server_url.starts_with("https://")) return std::nullopt;
    std::string base = env.ctx.server_url;
    while (base.ends_with("/")) base.pop_back();
    return InlineButton::app(LIVE_BTN, base + "/live/");
}

awaitable<void> cmd_obs(Env& env, telegram::Context& ctx) {
    if (!env.ctx.relay) {
        std::string off = relay_off(env.ctx.cloud);
        auto opts = plain();
        co_await reply(env, ctx, off, opts);
        co_return;
    }
    std::string server = env.ctx.relay->ingest_url();
    if (auto slash = server.rfind('/'); slash != std::string::npos && slash > server.find("://") + 2) {
        server.resize(slash);
    }
    std::string said = fmt::format(fmt::runtime(OBS_TEXT), server);
    auto opts = plain();
    co_await reply(env, ctx, said, opts);
}

awaitable<void> cmd_targets(Env& env, telegram::Context& ctx) {
    if (!env.ctx.relay) {
        std::string off = relay_off(env.ctx.cloud);
        auto opts = plain();
        co_await reply(env, ctx, off, opts);
        co_return;
    }
    auto targets = env.ctx.relay->list_targets();
    if (targets.empty()) {
        // An empty list while locked gets LOCK_SAID instead of NO_TARGETS.
        std::string said = locked(env) ? LOCK_SAID : NO_TARGETS;
        auto opts = plain();
        co_await reply(env, ctx, said, opts);
        co_return;
    }
    std::string text = TARGETS_HEAD;
    InlineKeyboard buttons;
    for (const auto& t : targets) {
        bool own = t.kind == relay::MANUAL;
        text += "\n" + fmt::format(fmt::runtime(TARGET_LINE), t.enabled ? "✅" : "⏸", t.name, own ? KIND_OWN : KIND_PLATFORM);
        std::string data = "rmout:" + t.name;
        // Only manual outputs get a remove button, and only when "rmout:" plus the name fits in 64
        // bytes; others are listed without one.
        if (own && data.size() <= CALLBACK_MAX) {
            buttons.rows.push_back({InlineButton::callback(fmt::format(fmt::runtime(RM_BUTTON), t.name), data)});
        }
    }
    auto opts = buttons.rows.empty() ? plain() : plain(std::move(buttons));
    co_await reply(env, ctx, std::move(text), std::move(opts));
}

awaitable<void> cb_rmout(Env& env, telegram::Context& ctx) {
    co_await telegram::answer_quietly(env.bot, ctx.callback->id);
    std::int64_t user = user_of(ctx);
    if (!is_owner(env, user)) {
        co_await deny(env, ctx);
        co_return;
    }
    if (only_helper(env, user)) {
        co_await helper_no(env, ctx);
        co_return;
    }
    // Six characters strip "rmout:". Without a relay, or with no matching manual output, the
    // answer is OUT_GONE.
    std::string name = ctx.callback->data.substr(6);
    bool removed = false;
    if (env.ctx.relay) {
        auto call = std::bind(remove_output, env.ctx.relay.get(), name);
        removed = co_await on_worker(env.ctx.workers, std::move(call));
    }
    if (!removed) {
        std::string said = OUT_GONE;
        auto opts = plain();
        co_await reply(env, ctx, said, opts);
        co_return;
    }
    log::info(log::ROOT, "свой выход «{}» убран", name);
    std::string said = fmt::format(fmt::runtime(OUT_REMOVED), name);
    auto opts = plain();
    co_await reply(env, ctx, said, opts);
}

awaitable<void> cmd_addtarget(Env& env, telegram::Context& ctx) {
    // With its own bot the message is deleted before anything else, even when the relay is off,
    // because it may carry a key.
    if (env.ctx.own_bot) co_await delete_key_message(env, ctx);
    if (!env.ctx.relay) {
        std::string off = relay_off(env.ctx.cloud);
        auto opts = plain();
        co_await reply(env, ctx, off, opts);
        co_return;
    }
    if (env.ctx.shared_mode()) {
        std::string no_lead;
        co_await ask_page(env, chat_of(ctx), &ctx.conversation, std::move(no_lead));
        co_return;
    }
    auto words = pieces(ctx.message ? ctx.message->text : "");
    // Fewer than four pieces or a bad address get the usage text; a bad name or a refused name
    // both get OUT_BAD_NAME.
    if (words.size() < 4 || !output_url_ok(words[2])) {
        std::string said = ADD_USAGE;
        auto opts = plain();
        co_await reply(env, ctx, said, opts);
        co_return;
    }
    bool added = false;
    if (output_name_ok(words[1])) added = co_await add_on_worker(env, words[1], words[2], words[3]);
    if (!added) {
        std::string said = OUT_BAD_NAME;
        auto opts = plain();
        co_await reply(env, ctx, said, opts);
        co_return;
    }
    log::info(log::ROOT, "свой выход «{}» добавлен из чата", words[1]);
    std::string said = fmt::format(fmt::runtime(ADD_DONE), words[1]);
    auto opts = plain();
    co_await reply(env, ctx, said, opts);
}

awaitable<void> cb_addout(Env& env, telegram::Context& ctx) {
    if (!env.ctx.relay) {
        std::string off = relay_off(env.ctx.cloud);
        auto opts = plain();
        co_await reply(env, ctx, off, opts);
        co_return;
    }
    std::string no_lead;
    // The button opens the same page that /addtarget opens in shared mode.
    co_await ask_page(env, chat_of(ctx), &ctx.conversation, std::move(no_lead));
}

awaitable<void> cmd_live(Env& env, telegram::Context& ctx) {
    auto button = live_button(env);
    if (!button) {
        std::string said = LIVE_OWN_BOT;
        auto opts = plain();
        co_await reply(env, ctx, said, opts);
        co_return;
    }
    InlineKeyboard keyboard;
    keyboard.rows.push_back({*button});
    std::string said = LIVE_TEXT;
    auto opts = plain(std::move(keyboard));
    co_await reply(env, ctx, said, opts);
}

// The applier is stored under RTMP_OUT, the key that ask_page passes to seal_ask, so the page's
// answers reach apply_rtmp_out.
void register_output_seal(Env& env) { env.seal_appliers[RTMP_OUT] = apply_rtmp_out; }

}  // namespace lumar::bot
