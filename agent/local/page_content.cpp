#include "agent/local/page_content.hpp"

#include "agent/local/html.hpp"
#include "agent/local/texts.hpp"

namespace lumar::local {

namespace {

using nlohmann::json;

// The member as text when it is a non-empty string, else the fallback.
std::string text_of(const json& status, const char* name, std::string fallback = {}) {
    auto it = status.find(name);
    if (it != status.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    return fallback;
}

bool flag_of(const json& status, const char* name) {
    auto it = status.find(name);
    return it != status.end() && it->is_boolean() && it->get<bool>();
}

std::string row(const char* label, const std::string& value, bool red = false) {
    return std::string("<dt>") + html::escape(label) + "</dt><dd" + (red ? " class=\"red\"" : "") + ">" +
           html::escape(value) + "</dd>\n";
}

// Telegram's state as the page's script reads it: connected, refused, or not yet known.
std::string telegram_state(const json& status) {
    auto it = status.find("telegram_ok");
    if (it == status.end() || !it->is_boolean()) return "wait";
    return it->get<bool>() ? "ok" : "bad";
}

std::string state_card(const json& status) {
    std::string telegram = telegram_state(status);
    std::string card = "<section class=\"card\" id=\"state\" data-telegram=\"" + telegram + "\">\n";
    card += "<div class=\"head\"><h2>" + html::escape(texts::STATE_TITLE) + "</h2></div>\n<dl class=\"rows\">\n";
    if (auto failure = text_of(status, "error"); !failure.empty()) {
        card += row(texts::STATE_TITLE, texts::STATE_UNREAD + failure, true);
    }
    card += row(texts::ROW_BOT, text_of(status, "bot", texts::BOT_NONE), flag_of(status, "bot_bad"));
    if (auto text = text_of(status, "telegram"); !text.empty()) card += row(texts::ROW_TELEGRAM, text, telegram == "bad");
    card += row(texts::ROW_PAIR, text_of(status, "pair", texts::PAIR_NONE));
    card += row(texts::ROW_PLATFORMS, text_of(status, "platforms", texts::PLATFORMS_NONE));
    std::string lock = text_of(status, "lock");
    if (lock == "locked") card += row(texts::ROW_LOCK, texts::LOCK_LOCKED);
    if (lock == "open") card += row(texts::ROW_LOCK, texts::LOCK_OPEN_UNTIL + text_of(status, "lock_until"));
    if (auto balance = text_of(status, "zivaz"); !balance.empty()) card += row(texts::ROW_BALANCE, balance);
    if (auto version = text_of(status, "version"); !version.empty()) card += row(texts::ROW_VERSION, version);
    return card + "</dl>\n</section>\n";
}

std::string hint(const char* text) { return std::string("<p class=\"hint\">") + html::escape(text) + "</p>\n"; }

// The code goes to /pair through the page's script, which adds the secret header; without
// the script the button stays off.
std::string pair_card(bool shared) {
    std::string card = "<section class=\"card warn\" id=\"pair-card\">\n<div class=\"head\"><h2>" +
                       html::escape(texts::PAIR_TITLE) + "</h2>";
    if (shared) card += "<span class=\"badge warn\">" + html::escape(texts::PAIR_BADGE) + "</span>";
    card += "</div>\n<label for=\"pair-code\">" +
            html::escape(shared ? texts::PAIR_LABEL_SHARED : texts::PAIR_LABEL_OWN) + "</label>\n";
    if (shared) {
        card += "<p class=\"hint\"><a href=\"" + html::escape(texts::PUBLIC_BOT_START) +
                "\" target=\"_blank\" rel=\"noopener noreferrer\">" + html::escape(texts::PAIR_OPEN_BOT) + "</a>" +
                html::escape(texts::PAIR_OPEN_BOT_TAIL) + "</p>\n";
    }
    card += "<input id=\"pair-code\" name=\"code\" maxlength=\"40\" autocomplete=\"off\" spellcheck=\"false\" "
            "placeholder=\"" +
            html::escape(texts::PAIR_PLACEHOLDER) + "\">\n";
    card += hint(shared ? texts::PAIR_HINT_SHARED : texts::PAIR_HINT_OWN);
    card += "<button id=\"pair-go\" type=\"button\" disabled>" + html::escape(texts::PAIR_BUTTON) + "</button>\n";
    card += "<p class=\"msg\" id=\"pair-msg\" role=\"status\"></p>\n";
    if (shared) {
        card += "<div class=\"next\"><span class=\"chip\">2 YouTube</span><span class=\"chip\">3 RUTUBE</span>"
                "<span class=\"chip\">4 VK</span><span class=\"chip\">5 OBS</span></div>\n";
        card += hint(texts::PAIR_NEXT_HINT);
    }
    return card + "</section>\n";
}

std::string header(const json& status) {
    return "<header><div class=\"logo\"></div><div><h1>" + html::escape(texts::HEADING) +
           "</h1><div class=\"sub\" id=\"church\">" + html::escape(text_of(status, "church", texts::NO_CHURCH)) +
           "</div></div></header>\n<p class=\"local\">" + html::escape(texts::LOCAL_ONLY) + "</p>\n" +
           "<section class=\"card bad\" id=\"gone\" hidden>" + html::escape(texts::GONE) + "</section>\n";
}

}  // namespace

std::string page_content(const json& status) {
    bool shared = flag_of(status, "shared");
    bool can_pair = flag_of(status, "can_pair");
    std::string page = "<div class=\"wrap\">\n" + header(status) + "<div class=\"cols\">\n";
    if (shared) {
        page += "<main>\n" + (can_pair ? pair_card(true) : std::string()) + "</main>\n<aside>\n" +
                state_card(status) + "</aside>\n";
    } else {
        page += "<main>\n" + state_card(status) + (can_pair ? pair_card(false) : std::string()) + "</main>\n";
    }
    return page + "</div>\n</div>\n";
}

}  // namespace lumar::local
