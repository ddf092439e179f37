/*
 * Builds the reply keyboard whose platform buttons carry health colours, and keeps it current. The
 * middleware fresh puts a new keyboard on each sendMessage to the owner's or a helper's chat that
 * has no markup of its own, and strips the settings and unlock rows in helper chats. After the
 * send it stores the shown colours under KB_SHOWN, which shown reads back. announce_buttons sends
 * the layout once to the owner and marks BUTTONS_SHOWN with KB_LAYOUT so later calls skip it.
 * plat_button maps a pressed button's text back to a platform by skipping its colour mark and
 * lower-casing the word.
 */
#include "agent/bot/core/keyboard.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/base/version.hpp"
#include "agent/bot/core/lock_state.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"

namespace lumar::bot {

namespace {

using telegram::InlineButton;

// Only ASCII digits and letters, plus the Cyrillic block U+0400–U+04FF, count; everything else,
// spaces and colour marks included, is what plat_button skips.
bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Cyrillic letters, the only other letters a platform name has here.
    return c >= 0x0400 && c <= 0x04FF;
}

// The code point at `at` and its length in bytes; a broken byte counts as one point.
char32_t next_point(std::string_view text, std::size_t at, std::size_t& len) {
    // Decodes by the lead byte alone: 0xF0 and up takes three continuation bytes, 0xE0 two, 0xC0
    // one, and continuation bytes are masked to six bits without being checked. Example: "Ю" is D0
    // AE, so extra is 1, c starts at 0xD0 & 0x1F = 0x10, and (0x10 << 6) | 0x2E gives U+042E.
    auto byte = static_cast<unsigned char>(text[at]);
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text yields U+FFFD and advances one byte, so the loop
    // below never reads past the end.
    if (at + static_cast<std::size_t>(extra) >= text.size() && extra > 0) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    len = static_cast<std::size_t>(extra) + 1;
    return c;
}

// Lower case for the Latin and Cyrillic letters of platform names.
std::string lower_letters(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t len = 1;
        char32_t c = next_point(text, at, len);
        // Only A–Z and А–Я (U+0410–U+042F) are lowered; every other point, broken bytes included,
        // is copied as it stood.
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (c >= 0x0410 && c <= 0x042F) {
            char32_t l = c + 0x20;
            out += static_cast<char>(0xC0 | (l >> 6));
            out += static_cast<char>(0x80 | (l & 0x3F));
        } else {
            out.append(text.substr(at, len));
        }
        at += len;
    }
    return out;
}

// Drops every row holding the settings or unlock button from a reply keyboard.
void strip_settings(json& markup) {
    // Works only on a reply keyboard object; inline markup has no "keyboard" key and passes
    // untouched. A row is dropped whole if any button in it matches, whether the button is an
    // object with "text" or a bare string, and the other rows keep their order.
    if (!markup.is_object() || !markup.contains("keyboard")) return;
    json rows = json::array();
    for (const auto& row : markup["keyboard"]) {
        bool drop = false;
        for (const auto& button : row) {
            std::string text = button.is_object() ? button.value("text", "") : button.get<std::string>();
            if (text == BTN_SETTINGS || text == BTN_UNLOCK) drop = true;
        }
        if (!drop) rows.push_back(row);
    }
    markup["keyboard"] = std::move(rows);
}

// The chat as a whole number, or nullopt when the request names none or whole_number gives none.
std::optional<std::int64_t> chat_of(const telegram::ApiRequest& request) {
    auto it = request.fields.find("chat_id");
    if (it == request.fields.end()) return std::nullopt;
    return whole_number(*it);
}

awaitable<json> fresh(Env& env, telegram::ApiRequest& request, const telegram::Bot::Next& next) {
    std::optional<HealthMap> attached;
    // Only sendMessage and sendPhoto are touched. A keyboard is attached only to a sendMessage
    // that brought no markup of its own, so a caller's keyboard wins; the helper strip then
    // applies to either kind, whether the markup came from here or from the caller.
    bool sends = request.method == "sendMessage" || request.method == "sendPhoto";
    auto chat = sends ? chat_of(request) : std::nullopt;
    if (chat) {
        if (request.method == "sendMessage" && !request.fields.contains("reply_markup") && kb_chat(env, *chat)) {
            auto health = kb_health(env);
            // settings defaults to true here; in a helper chat the strip below takes the settings
            // and unlock rows off again.
            request.fields["reply_markup"] = telegram::markup_json(kb(health, locked(env) && env.ctx.shared_mode()));
            attached = std::move(health);
        }
        if (request.fields.contains("reply_markup") && helper_chat(env, *chat)) {
            strip_settings(request.fields["reply_markup"]);
        }
    }
    // The colours are noted only after next returns; if the send throws, the exception goes on and
    // nothing is stored.
    auto result = co_await next(request);
    if (attached) {
        // A failure to store is logged, not thrown, so the caller still gets the send's result.
        try {
            co_await note_shown(env, *attached);
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "цвета кнопок не запомнил: {}", error_kind(e));
        }
    }
    co_return result;
}

}  // namespace

// Rows from the top: the new-broadcast button, the optional unlock row, one row holding every
// platform of health in its iteration order, and the optional settings row.
telegram::ReplyKeyboard kb(const HealthMap& health, bool unlock_row, bool settings) {
    telegram::ReplyKeyboard out;
    out.rows.push_back({BTN_NEW});
    if (unlock_row) out.rows.push_back({BTN_UNLOCK});
    std::vector<std::string> platforms;
    for (const auto& [name, state] : health) platforms.push_back(platform_button(name, state));
    out.rows.push_back(std::move(platforms));
    if (settings) out.rows.push_back({BTN_SETTINGS});
    return out;
}

// Without an agent no platforms are bound. While the lock is locked, every bound platform's
// snapshot is forced to "locked" whatever was last checked; otherwise the stored last_key_status
// snapshot decides.
HealthMap kb_health(Env& env) {
    if (!env.ctx.agent) return health({}, json::object());
    auto bound = env.ctx.agent->bound();
    if (locked(env)) {
        json snapshot = json::object();
        for (const auto& name : bound) snapshot[name] = "locked";
        return health(bound, snapshot);
    }
    return health(bound, meta(env, "last_key_status"));
}

// Entries that are not strings, or that health_named does not recognise, are skipped, so a stale
// value never yields a colour; a missing or non-object record gives an empty map.
std::map<std::string, Health> shown(Env& env) {
    std::map<std::string, Health> out;
    auto stored = meta(env, KB_SHOWN);
    if (!stored.is_object()) return out;
    for (const auto& [name, value] : stored.items()) {
        auto state = value.is_string() ? health_named(value.get_ref<const std::string&>()) : std::nullopt;
        if (state) out[name] = *state;
    }
    return out;
}

// Replaces the whole KB_SHOWN record with name → health_name, the form shown reads back.
awaitable<void> note_shown(Env& env, const HealthMap& health) {
    json colours = json::object();
    for (const auto& [name, state] : health) colours[name] = std::string(health_name(state));
    co_await set_meta(env, KB_SHOWN, std::move(colours));
}

// Example: "● RUTUBE" skips the mark and the space, then lower-cases to "rutube". Plain "YouTube"
// skips nothing and is refused, and a text made only of marks leaves an empty word that matches
// nothing.
std::optional<std::string> plat_button(std::string_view raw) {
    std::string_view text = text::trim(raw);
    std::size_t at = 0;
    bool skipped = false;
    while (at < text.size()) {
        std::size_t len = 1;
        char32_t c = next_point(text, at, len);
        if (is_letter_or_digit(c)) break;
        at += len;
        skipped = true;
    }
    // A word without a colour in front is what a person typed, not a button.
    if (!skipped) return std::nullopt;
    std::string word = lower_letters(text::trim(text.substr(at)));
    if (word == "youtube") return "youtube";
    if (word == "rutube") return "rutube";
    if (word == "vk" || word == "вконтакте" || word == "вк") return "vk";
    return std::nullopt;
}

bool kb_chat(Env& env, std::int64_t chat) {
    // False whenever there is no agent key, before any stored chat is looked at.
    if (env.ctx.agent_key().empty()) return false;
    if (same_id(meta(env, "owner_chat"), chat)) return true;
    for (auto id : helpers(env)) {
        if (id == chat) return true;
    }
    return false;
}

bool helper_chat(Env& env, std::int64_t chat) {
    // The owner's chat is never a helper chat, even if the owner's id is also in the helper list;
    // outside shared mode no chat is.
    if (!env.ctx.shared_mode() || same_id(meta(env, "owner_chat"), chat)) return false;
    for (auto id : helpers(env)) {
        if (id == chat) return true;
    }
    return false;
}

telegram::Bot::Middleware fresh_keyboard(Env& env) {
    // env is captured by reference and must outlive the middleware.
    return [&env](telegram::ApiRequest& request, const telegram::Bot::Next& next) { return fresh(env, request, next); };
}

awaitable<bool> announce_buttons(Env& env) {
    if (env.ctx.agent_key().empty()) co_return false;
    auto noted = meta(env, BUTTONS_SHOWN);
    // Runs until the stored BUTTONS_SHOWN equals KB_LAYOUT. A missing or false mark gets the
    // first-time heading; any other value, such as an older layout number, gets the again heading.
    if (noted.is_number_integer() && noted.get<int>() == KB_LAYOUT) co_return false;
    auto chat = owner_chat(env);
    if (!chat) co_return false;
    const char* head = noted.is_null() || noted == false ? KB_NEWS_HEAD_FIRST : KB_NEWS_HEAD_AGAIN;
    auto health = kb_health(env);
    Facts facts;
    std::string text = fmt::format(fmt::runtime(KB_NEWS_BODY), head, KB_HELP, status_lines(health, facts, false));
    auto options = plain(kb(health, locked(env) && env.ctx.shared_mode()));
    // A failed send returns false with nothing stored, so the next call tries again; the colours
    // and the layout mark are written only after a send that went through.
    try {
        co_await env.bot.send_message(*chat, std::move(text), std::move(options));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "кнопки хозяину не показал: {}", error_kind(e));
        co_return false;
    }
    co_await note_shown(env, health);
    co_await set_meta(env, BUTTONS_SHOWN, KB_LAYOUT);
    co_return true;
}

// Lines are appended in a fixed order. Cloud mode swaps the OBS line and puts its cloud lines
// where the revoke line would be, and the version line always ends the text.
std::string settings_text(Env& env) {
    bool shared = env.ctx.shared_mode();
    std::string out = SETTINGS_HEAD;
    out += env.ctx.cloud ? SETTINGS_OBS_LINE_CLOUD : SETTINGS_OBS_LINE;
    out += SETTINGS_DESC_LINE;
    if (env.ctx.relay) out += SERMON_SETTINGS_LINE;
    out += SETTINGS_CHECK_LINE;
    if (shared) out += SETTINGS_SHARED_LINES;
    out += env.ctx.cloud ? SETTINGS_CLOUD_LINES : SETTINGS_REVOKE_LINE;
    out += fmt::format(fmt::runtime(VERSION_LINE), VERSION);
    return out;
}

// One callback button per row. Shared mode adds live, people, announcements and lock, relay adds
// the sermon toggle, and both together add the extra output; a lock that throws when asked shows
// as off.
telegram::InlineKeyboard settings_kb(Env& env) {
    bool shared = env.ctx.shared_mode();
    telegram::InlineKeyboard out;
    auto row = [&out](const char* text, const char* data) { out.rows.push_back({InlineButton::callback(text, data)}); };
    if (shared) row(LIVE_BTN, "live");
    row(env.ctx.cloud ? OBS_BTN_CLOUD : OBS_BTN, "obs");
    if (env.ctx.cloud) row(CARD_BTN, "card");
    if (shared && env.ctx.relay) row(OUT_BTN, "addout");
    row(DESC_BTN, "church_desc");
    // The sermon button reads off only when the sermon_off meta is exactly true.
    if (env.ctx.relay) row(meta(env, "sermon_off") == true ? SERMON_BTN_OFF : SERMON_BTN_ON, "sermon:toggle");
    if (shared) {
        row(PEOPLE_BTN, "people");
        row(ANN_BTN, "ann:menu");
        bool lock_on = false;
        try {
            lock_on = env.ctx.agent && env.ctx.agent->lock().on();
        } catch (const std::exception&) {
        }
        row(lock_on ? LOCK_BTN_ON : LOCK_BTN_OFF, "lock:menu");
    }
    row(CHECK_ALL_BTN, "sts:again");
    row(REVOKE_BTN, "revoke");
    return out;
}

// again only changes the first button's text; both keyboards send the same rtl:go and rtl:manual
// data, so one handler answers either.
telegram::InlineKeyboard rt_login_kb(bool again, bool manual) {
    telegram::InlineKeyboard out;
    out.rows.push_back({telegram::InlineButton::callback(again ? RT_AGAIN_TEXT : RT_GO_TEXT, "rtl:go")});
    if (manual) out.rows.push_back({telegram::InlineButton::callback(RT_MANUAL_TEXT, "rtl:manual")});
    return out;
}

telegram::InlineKeyboard rt_manual_kb() {
    telegram::InlineKeyboard out;
    out.rows.push_back({telegram::InlineButton::callback(RT_MANUAL_TEXT, "rtl:manual")});
    return out;
}

}  // namespace lumar::bot
