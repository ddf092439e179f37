/*
 * Assembles the settings page's body from the status map and the page frame: a header with the
 * church name and the air chip, a local-only note, a hidden "gone" card, and main and side
 * columns. `page_content` picks one of three layouts from the `shared` and `keys` flags. Each card
 * builder reads its own fields from the same status map and shares no other state. Cards carry
 * element ids, data attributes such as `data-telegram` and `data-idle`, empty status lines, and a
 * pair button that starts disabled, all for the page's script to work with.
 */
#include "agent/local/page_content.hpp"

#include "agent/local/html.hpp"
#include "agent/local/page_broadcast.hpp"
#include "agent/local/page_icons.hpp"
#include "agent/local/page_parts.hpp"
#include "agent/local/page_steps.hpp"
#include "agent/local/texts.hpp"

namespace lumar::local {

namespace {

using nlohmann::json;
using parts::flag_of;
using parts::text_of;

// Both label and value are escaped; `red` marks a value that needs attention.
std::string row(const char* label, const std::string& value, bool red = false) {
    return std::string("<dt>") + html::escape(label) + "</dt><dd" + (red ? " class=\"red\"" : "") + ">" +
           html::escape(value) + "</dd>\n";
}

// Telegram's state as the page's script reads it: connected, refused, or not yet known.
std::string telegram_state(const json& status) {
    auto it = status.find("telegram_ok");
    // Anything but a real boolean counts as not yet known, so even a string "true" reads as
    // "wait".
    if (it == status.end() || !it->is_boolean()) return "wait";
    return it->get<bool>() ? "ok" : "bad";
}

std::string state_card(const json& status, bool steps) {
    std::string telegram = telegram_state(status);
    std::string card = "<section class=\"card\" id=\"state\" data-telegram=\"" + telegram + "\">\n";
    card += "<div class=\"head\"><h2>" + html::escape(texts::STATE_TITLE) + "</h2></div>\n<dl class=\"rows\">\n";
    // A read failure goes first, under the card's own title and after the unread text.
    if (auto failure = text_of(status, "error"); !failure.empty()) {
        card += row(texts::STATE_TITLE, texts::STATE_UNREAD + failure, true);
    }
    // The bot row always shows, falling back to the no-bot text, and turns red when `bot_bad` is
    // set.
    card += row(texts::ROW_BOT, text_of(status, "bot", texts::BOT_NONE), flag_of(status, "bot_bad"));
    // The Telegram row shows only when there is text for it, and is red only when `telegram_ok` is
    // false.
    if (auto text = text_of(status, "telegram"); !text.empty()) card += row(texts::ROW_TELEGRAM, text, telegram == "bad");
    // In the steps layout, the pair and platforms rows are left out of this card.
    if (!steps) {
        card += row(texts::ROW_PAIR, text_of(status, "pair", texts::PAIR_NONE));
        card += row(texts::ROW_PLATFORMS, text_of(status, "platforms", texts::PLATFORMS_NONE));
    }
    // Only "locked" and "open" add a row, the open one with its `lock_until` text; any other value
    // shows nothing.
    std::string lock = text_of(status, "lock");
    if (lock == "locked") card += row(texts::ROW_LOCK, texts::LOCK_LOCKED);
    if (lock == "open") card += row(texts::ROW_LOCK, texts::LOCK_OPEN_UNTIL + text_of(status, "lock_until"));
    if (auto balance = text_of(status, "zivaz"); !balance.empty()) card += row(texts::ROW_BALANCE, balance);
    if (auto version = text_of(status, "version"); !version.empty()) card += row(texts::ROW_VERSION, version);
    return card + "</dl>\n</section>\n";
}

std::string update_card() {
    return "<section class=\"card\" id=\"update\">\n<div class=\"head\"><h2>" + html::escape(texts::UPDATE_TITLE) +
           "</h2></div>\n" + parts::paragraph(texts::UPDATE_HINT, "hint") +
           parts::button(texts::UPDATE_BUTTON, "update", "secondary") + "<p class=\"msg\" role=\"status\"></p>\n" +
           "</section>\n";
}

std::string hint(const char* text) { return parts::paragraph(text, "hint"); }

// The code goes to /pair through the page's script, which adds the secret header; without
// the script the button stays off.
std::string pair_card(bool shared) {
    std::string card = "<section class=\"card warn\" id=\"pair-card\">\n<div class=\"head\">";
    // The shared variant numbers this card as step 1 and adds a badge, a link to the public bot,
    // and chips for the steps after it; the own variant has only the label, field, hint, button
    // and message.
    if (shared) card += "<span class=\"num\">1</span><span class=\"tile pair\">" + std::string(icons::icon("pair")) + "</span>";
    card += "<h2>" + html::escape(texts::PAIR_TITLE) + "</h2>";
    if (shared) card += "<span class=\"badge warn\">" + html::escape(texts::PAIR_BADGE) + "</span>";
    card += "</div>\n<label for=\"pair-code\">" +
            html::escape(shared ? texts::PAIR_LABEL_SHARED : texts::PAIR_LABEL_OWN) + "</label>\n";
    if (shared) {
        card += "<p class=\"hint\">" + parts::outside_link(texts::PUBLIC_BOT_START, texts::PAIR_OPEN_BOT) +
                html::escape(texts::PAIR_OPEN_BOT_TAIL) + "</p>\n";
    }
    // No length limit on the field: a pasted code often comes with spaces or a line end
    // around it, and a limit would cut the code before the script takes them out; the
    // script keeps eight code characters.
    card += "<input id=\"pair-code\" class=\"code\" name=\"code\" autocomplete=\"off\" "
            "spellcheck=\"false\" autocapitalize=\"characters\" inputmode=\"latin\" placeholder=\"" +
            html::escape(texts::PAIR_PLACEHOLDER) + "\">\n";
    card += hint(shared ? texts::PAIR_HINT_SHARED : texts::PAIR_HINT_OWN);
    // The button starts disabled, so it stays off unless the script turns it on.
    card += "<button id=\"pair-go\" type=\"button\" class=\"primary\" disabled>" + html::escape(texts::PAIR_BUTTON) +
            "</button>\n";
    card += "<p class=\"msg\" id=\"pair-msg\" role=\"status\"></p>\n";
    if (shared) {
        card += "<div class=\"next\"><span class=\"chip\"><b>2</b> YouTube</span><span class=\"chip\"><b>3</b> "
                "RUTUBE</span><span class=\"chip\"><b>4</b> VK</span><span class=\"chip\"><b>5</b> OBS</span></div>\n";
        card += hint(texts::PAIR_NEXT_HINT);
    }
    return card + "</section>\n";
}

// Only while locked: an open lock is closed from the bot, so no secret field shows then.
std::string lock_card(const json& status) {
    // Any lock state other than "locked" gives no card.
    if (text_of(status, "lock") != "locked") return "";
    std::string card = "<section class=\"card warn\" id=\"lock-card\">\n<div class=\"head\"><h2>" +
                       html::escape(texts::LOCK_TITLE) + "</h2></div>\n";
    card += "<label for=\"lock-code\">" + html::escape(texts::LOCK_LABEL) + "</label>\n";
    card += "<input id=\"lock-code\" class=\"code wide\" type=\"password\" name=\"code\" autocomplete=\"off\" "
            "spellcheck=\"false\" autocapitalize=\"characters\" placeholder=\"" +
            html::escape(texts::LOCK_PLACEHOLDER) + "\">\n";
    card += hint(texts::LOCK_HINT) + parts::button(texts::LOCK_BUTTON, "recover", "primary");
    // The reset button sits inside a fold under the lost-code text, apart from the recover button.
    card += parts::fold(texts::LOCK_LOST, hint(texts::LOCK_LOST_HINT) +
                                              parts::button(texts::LOCK_RESET_BUTTON, "reset", "danger"));
    return card + "<p class=\"msg\" role=\"status\"></p>\n</section>\n";
}

std::string header(const json& status) {
    return "<header id=\"top\">" + std::string(icons::LOGO) + "<div class=\"title\"><h1>" +
           html::escape(texts::HEADING) + "</h1><div class=\"sub\" id=\"church\">" +
           html::escape(text_of(status, "church", texts::NO_CHURCH)) + "</div></div>" + air_chip(status) +
           "</header>\n";
}

}  // namespace

std::string page_content(const json& status, const PageFrame& frame) {
    // `steps` needs both `shared` and `keys`; `can_pair` adds the pair card only outside the steps
    // layout.
    bool shared = flag_of(status, "shared");
    bool can_pair = flag_of(status, "can_pair");
    bool steps = shared && flag_of(status, "keys");
    std::string main;
    std::string side;
    if (steps) {
        // Steps layout: the lock card and step cards go in main, and the broadcast card and a
        // shorter state card go in the side.
        main = lock_card(status) + step_cards(status, frame.login_host);
        side = broadcast_card(status) + state_card(status, true);
    } else if (shared) {
        // Shared without keys: the pair card (when allowed) and the lock card go in main, and the
        // full state card goes in the side.
        main = (can_pair ? pair_card(true) : std::string()) + lock_card(status);
        side = state_card(status, false);
    } else {
        // Own bot: everything goes in main, so the side stays empty unless the update card is
        // added.
        main = state_card(status, false) + (can_pair ? pair_card(false) : std::string()) + lock_card(status);
    }
    // The update card joins the side in every layout whenever the frame allows updating.
    if (frame.can_update) side += update_card();
    // The idle seconds go out as `data-idle` on the wrapper, and the "gone" card starts hidden.
    return "<div class=\"wrap\" id=\"page\" data-idle=\"" + std::to_string(frame.idle_seconds) + "\">\n" + header(status) +
           parts::paragraph(texts::LOCAL_ONLY, "local") + "<section class=\"card bad\" id=\"gone\" hidden>" +
           html::escape(texts::GONE) + "</section>\n<div class=\"cols\">\n<main>\n" + main + "</main>\n<aside>\n" +
           side + "</aside>\n</div>\n</div>\n";
}

}  // namespace lumar::local
