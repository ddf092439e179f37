/*
 * Renders the settings page's step cards from the status JSON: pairing, YouTube, RUTUBE, VK, a
 * relay step and the image-service key card, joined in that order by step_cards. Each card starts
 * from step_frame, gets a badge, an HTML body and a key, and is turned into markup by
 * parts::step_card. The key is a list of short state marks, often ending in a CRC of the card's
 * varying text. Live-stream strips come from the status's air map through pushed and live_strip. A
 * locked platform makes its card a single notice.
 */
#include "agent/local/page_steps.hpp"

#include <array>
#include <utility>
#include <vector>

#include "agent/local/html.hpp"
#include "agent/local/page_broadcast.hpp"
#include "agent/local/page_icons.hpp"
#include "agent/local/page_parts.hpp"
#include "agent/local/page_routes.hpp"
#include "agent/local/texts.hpp"
#include "agent/platforms/rutube_login.hpp"
#include "agent/platforms/vk_values.hpp"

namespace lumar::local {

namespace {

using nlohmann::json;
using parts::text_of;

// Where the Google project guide sends the person, and what it has them type there.
constexpr const char* CONSOLE = "https://console.cloud.google.com/";
// These three are offered as copy rows in the guide's branding item, to be typed into the
// project's forms.
constexpr const char* SERVICE_HOME = "https://lumar.invalid";
constexpr const char* SERVICE_PRIVACY = "https://lumar.invalid/privacy";
constexpr const char* SERVICE_DOMAIN = "lumar.invalid";
// Only used as the start of the group fields' placeholder.
constexpr const char* VK_SITE_HOST = "vk.com";

// A missing health map or platform entry reads as off, and each platform's text functions treat
// that as not connected.
std::string health_of(const json& status, const char* platform) {
    return text_of(parts::object_of(status, "health"), platform, "off");
}

// The platform's entry in the live map while the relay sees a stream, else null.
json pushed(const json& status, std::string_view platform) {
    // Null when the relay is not live, or when no push entry of this name is held or on; the first
    // matching entry wins.
    json air = parts::object_of(status, "air");
    if (!air.value("live", false)) return nullptr;
    // A missing push list reads as empty; entries that are not objects are skipped.
    for (const auto& entry : air.value("push", json::array())) {
        if (entry.is_object() && entry.value("name", "") == platform &&
            (entry.value("held", false) || entry.value("on", false))) {
            return entry;
        }
    }
    return nullptr;
}

// The live strip and its mark for the step key: held, on, or none.
std::pair<std::string, std::string> live_strip(const json& status, const std::string& platform) {
    // The mark goes into the step key, so starting, holding or stopping a stream changes the key.
    json entry = pushed(status, platform);
    if (entry.is_null()) return {"", "-"};
    // Escaped because the platform name lands inside the buttons' attributes.
    std::string name = "data-name=\"" + html::escape(platform) + "\"";
    // Held is checked first, so an entry both held and on shows as held, with a release button
    // (data-stop 0); an active one shows its rate and a stop button (data-stop 1).
    if (entry.value("held", false)) {
        return {"<div class=\"strip held\">" + html::escape(texts::STRIP_HELD) + " " +
                    parts::button(texts::STRIP_RELEASE, "hold", "small", name + " data-stop=\"0\"") + "</div>\n",
                "held"};
    }
    return {"<div class=\"strip on\"><span>" + html::escape(texts::STRIP_ON) + "<span class=\"rate\" data-rate=\"" +
                html::escape(platform) + "\">" + html::escape(rate_words(entry.value("mbps", json()))) + "</span></span> " +
                parts::button(texts::STRIP_STOP, "hold", "small secondary", name + " data-stop=\"1\"") + "</div>\n",
            "on"};
}

// Empty text adds nothing to the body.
std::string said_line(const std::string& said) { return said.empty() ? "" : parts::paragraph(said, "said red"); }

parts::Step step_frame(const char* id, const char* number, const char* title, parts::Badge badge) {
    // The icon is looked up by the step id; key and body are left for the caller to fill.
    return parts::Step{.id = id, .number = number, .icon_html = icons::icon(id), .title = title,
                       .badge = std::move(badge), .key = {}, .body_html = {}};
}

std::string step_pair(const json& status) {
    auto step = step_frame("pair", "1", texts::PAIR_TITLE, {});
    auto ok = status.find("telegram_ok");
    // Only an explicit false counts as no link; a missing or non-boolean telegram_ok reads as
    // linked.
    bool deaf = ok != status.end() && ok->is_boolean() && !ok->get<bool>();
    std::string account = text_of(status, "pair");
    // The account text is kept only when it begins with the fixed prefix; any other value is
    // dropped, not shown.
    if (account.rfind("аккаунт ", 0) != 0) account.clear();
    std::string body;
    if (deaf) {
        std::string line = parts::capitalised(text_of(status, "telegram", texts::TELEGRAM_DEAF));
        while (!line.empty() && line.back() == '.') line.pop_back();
        body += parts::paragraph(line + ".", "red");
        if (!account.empty()) body += parts::paragraph(parts::capitalised(account) + ".");
        step.badge = {texts::BADGE_NO_LINK, "bad"};
    } else {
        body += parts::paragraph(std::string(texts::PAIRED_LINE) + (account.empty() ? "" : ": " + account) + ".");
        step.badge = {texts::BADGE_READY, "good"};
    }
    // The CRC covers the whole body, so any change of status or account wording changes the key.
    step.key = {deaf ? "deaf" : "ok", parts::crc_hex(body)};
    step.body_html = std::move(body);
    return parts::step_card(step);
}

std::string youtube_status_text(const std::string& health) {
    // Any other health, off included, falls through to the off text.
    if (health == "ok") return texts::YT_OK;
    if (health == "expiring" || health == "unknown") return texts::YT_UNSURE;
    if (health == "dead") return texts::YT_DEAD;
    return texts::YT_OFF;
}

std::string guide_item(const char* text, const std::string& path, const std::string& more_html = {}) {
    // path is appended to the console base; more_html goes in as it is, so callers pass finished
    // markup.
    return "<li>" + html::escape(text) + " " + parts::outside_link(CONSOLE + path, texts::BUTTON_OPEN) + "\n" +
           more_html + "</li>\n";
}

// The Google project guide, unfolded by the step's button.
std::string youtube_guide() {
    // Starts hidden; the step's unfold button, which names yt-guide in data-panel, is the control
    // meant for it.
    std::string guide = "<div class=\"panel\" id=\"yt-guide\" hidden>\n" + parts::paragraph(texts::YT_GUIDE_LEAD);
    guide += "<ol class=\"guide\">\n";
    guide += guide_item(texts::YT_GUIDE_1, "projectcreate");
    guide += guide_item(texts::YT_GUIDE_2, "apis/library/youtube.googleapis.com");
    guide += guide_item(texts::YT_GUIDE_3, "auth/overview");
    guide += guide_item(texts::YT_GUIDE_4, "auth/branding",
                        parts::copy_row(texts::YT_HOME_LABEL, SERVICE_HOME) +
                            parts::copy_row(texts::YT_PRIVACY_LABEL, SERVICE_PRIVACY) +
                            parts::copy_row(texts::YT_DOMAINS_LABEL, SERVICE_DOMAIN));
    guide += guide_item(texts::YT_GUIDE_5, "auth/audience");
    guide += guide_item(texts::YT_GUIDE_6, "auth/clients/create");
    // The last item holds a hidden file input and a choose button; the fold below offers pasting
    // the file's text instead.
    guide += "<li>" + html::escape(texts::YT_GUIDE_7) + "\n" +
             "<input type=\"file\" accept=\".json,application/json\" data-act=\"gfile\" hidden>" +
             parts::button(texts::YT_CHOOSE, "choose") + parts::paragraph(texts::YT_CHOOSE_HINT, "hint") + "</li>\n";
    guide += "</ol>\n";
    std::string paste = parts::paragraph(texts::YT_PASTE_HINT, "hint") +
                        "<div class=\"form\" data-kind=\"google_app\"><textarea name=\"file\" rows=\"6\" "
                        "spellcheck=\"false\" autocomplete=\"off\"></textarea>\n" +
                        parts::button(texts::BUTTON_SAVE, "save") + "</div>\n";
    return guide + parts::fold(texts::YT_PASTE, paste) + "</div>\n";
}

std::string step_youtube(const json& status, std::string_view login_host) {
    std::string health = health_of(status, "youtube");
    auto step = step_frame("youtube", "2", "YouTube", parts::platform_badge(health));
    // A locked platform gets only the locked notice, and its key is the health alone.
    if (health == "locked") {
        step.key = {health};
        step.body_html = parts::paragraph(texts::STEP_LOCKED);
        return parts::step_card(step);
    }
    auto [strip, mark] = live_strip(status, "youtube");
    step.key = {health, mark};
    std::string body = strip;
    std::string said = text_of(status, "yt_said");
    // Every state but off, expiring and dead included, offers reconnecting.
    bool reconnect = health != "off";
    // ok and unknown make the button secondary; every other state, off included, makes it primary.
    const char* tone = health == "ok" || health == "unknown" ? "secondary" : "primary";
    // Three cases: a sign-in under way, a stored app ready to sign in, or no app yet, which shows
    // the project guide.
    if (parts::flag_of(status, "yt_login")) {
        body += parts::button(texts::BUTTON_WAITING, "none", "secondary", "disabled");
        body += parts::paragraph(std::string(texts::YT_WAITING) + (reconnect ? texts::YT_WAITING_ON : texts::YT_WAITING_OFF));
        std::string address = text_of(status, "yt_url");
        // The fallback link appears only when is_login_url accepts the address for login_host.
        if (is_login_url(address, login_host)) {
            body += "<p>" + parts::outside_link(address, texts::YT_FALLBACK) + "</p>\n";
        }
        // The key marks the case as run, app or file; the last two also add a CRC of any error
        // text, so a new message changes the key.
        step.key.push_back("run");
    } else if (parts::flag_of(status, "yt_app")) {
        body += parts::button(reconnect ? texts::BUTTON_RECONNECT : texts::YT_SIGN_IN, "connect", tone,
                              "data-name=\"youtube\"");
        body += said_line(said);
        body += parts::paragraph(youtube_status_text(health));
        step.key.push_back("app");
        if (!said.empty()) step.key.push_back(parts::crc_hex(said));
    } else {
        body += parts::button(reconnect ? texts::BUTTON_RECONNECT : texts::BUTTON_CONNECT, "unfold", tone,
                              "data-panel=\"yt-guide\"");
        body += said_line(said);
        body += parts::paragraph(reconnect ? youtube_status_text(health) + texts::YT_PROJECT_TOO
                                           : std::string(texts::YT_NEED_PROJECT));
        body += youtube_guide();
        step.key.push_back("file");
        if (!said.empty()) step.key.push_back(parts::crc_hex(said));
    }
    step.body_html = std::move(body);
    return parts::step_card(step);
}

std::string rutube_status_text(const std::string& health, const std::string& until) {
    // The date phrase is added only when until is set; expiring without it uses the soon wording
    // in place of the holds phrase.
    std::string by = until.empty() ? "" : " до " + until;
    if (health == "ok") return texts::RT_HOLDS + by + texts::RT_OK_TAIL;
    if (health == "expiring") {
        return (until.empty() ? std::string(texts::RT_SOON) : texts::RT_HOLDS + by + ". ") + texts::RT_EXPIRING_TAIL;
    }
    if (health == "unknown") return texts::RT_UNKNOWN;
    if (health == "dead") return texts::RT_DEAD;
    return texts::RT_OFF;
}

std::string rutube_manual() {
    std::string text = texts::RT_MANUAL_TEXT;
    // Replaces every {host}, searching again from the start each time; 6 is that placeholder's
    // length.
    for (auto at = text.find("{host}"); at != std::string::npos; at = text.find("{host}")) {
        text.replace(at, 6, platforms::RUTUBE_STUDIO_HOST);
    }
    std::string form = parts::paragraph(text, "hint") + "<div class=\"form\" data-kind=\"rutube_manual\">\n";
    // Three password-type fields named after the platform's own session values.
    for (const char* name : {"jwt", "refreshToken", "csrftoken"}) form += parts::field(name, name, "password");
    form += parts::button(texts::BUTTON_SAVE, "save") + "</div>\n";
    return parts::fold(texts::RT_MANUAL, form);
}

std::string step_rutube(const json& status) {
    std::string health = health_of(status, "rutube");
    auto step = step_frame("rutube", "3", "RUTUBE", parts::platform_badge(health));
    if (health == "locked") {
        step.key = {health};
        step.body_html = parts::paragraph(texts::STEP_LOCKED);
        return parts::step_card(step);
    }
    auto [strip, mark] = live_strip(status, "rutube");
    step.key = {health, mark};
    std::string body = strip;
    // During sign-in the card shows only the waiting button and line, and returns before the error
    // text, status and manual form.
    if (parts::flag_of(status, "rt_login")) {
        body += parts::button(texts::BUTTON_WAITING, "none", "secondary", "disabled");
        body += parts::paragraph(texts::RT_WAITING);
        step.key.push_back("run");
        step.body_html = std::move(body);
        return parts::step_card(step);
    }
    std::string said = text_of(status, "rt_said");
    body += parts::button(health == "off" ? texts::BUTTON_CONNECT : texts::BUTTON_RECONNECT, "connect",
                          health == "ok" ? "secondary" : "primary", "data-name=\"rutube\"");
    body += said_line(said);
    std::string text = rutube_status_text(health, text_of(status, "rt_until"));
    std::string channel = text_of(status, "rt_channel");
    // The channel leads the status text only for a platform not off; it replaces {name} in the
    // lead.
    if (!channel.empty() && health != "off") {
        std::string lead = texts::RT_CHANNEL;
        lead.replace(lead.find("{name}"), 6, channel);
        text = lead + text;
    }
    body += parts::paragraph(text);
    // Manual entry is offered in every state except ok.
    if (health != "ok") body += rutube_manual();
    // The key's last part is one CRC over the error text and the status text together.
    step.key.push_back(parts::crc_hex(said + "\n" + text));
    step.body_html = std::move(body);
    return parts::step_card(step);
}

std::string vk_way_text(const std::string& way) {
    if (way == "dress") return texts::VK_WAY_TEXT_DRESS;
    if (way == "miniapp") return texts::VK_WAY_TEXT_MINIAPP;
    if (way == "key") return texts::VK_WAY_TEXT_KEY;
    if (way == "token") return texts::VK_WAY_TEXT_TOKEN;
    // An unknown or empty way gives empty text, which vk_status_text replaces with its
    // earlier-connected wording.
    return "";
}

std::string vk_dead_text(const std::string& way) {
    // dress and key share the same wording.
    if (way == "dress" || way == "key") return texts::VK_DEAD_KEY;
    if (way == "miniapp") return texts::VK_DEAD_MINIAPP;
    if (way == "token") return texts::VK_DEAD_TOKEN;
    return texts::VK_DEAD_UNKNOWN;
}

std::string vk_status_text(const std::string& health, const std::string& way, const std::string& group) {
    if (health == "off") return texts::VK_OFF;
    // Only dead gets a per-way text; every other state that is not off, expiring and unknown
    // included, gets the connected wording.
    if (health == "dead") return vk_dead_text(way) + texts::VK_DEAD_TAIL;
    std::string way_words = vk_way_text(way);
    std::string text = texts::VK_ON + (way_words.empty() ? std::string(texts::VK_ON_EARLIER) : way_words) + ".";
    // A known group is named; only the dress way mentions that none is set.
    if (!group.empty()) {
        text += texts::VK_COMMUNITY + group + ".";
    } else if (way == "dress") {
        text += texts::VK_NO_COMMUNITY;
    }
    return text;
}

std::string way_button(const char* way, const char* title, const char* small) {
    // way goes in unescaped, so callers pass fixed identifiers; title and small text are escaped.
    return "<button type=\"button\" class=\"way\" data-act=\"way\" data-way=\"" + std::string(way) + "\">" +
           html::escape(title) + "<small>" + html::escape(small) + "</small></button>\n";
}

// The VK ways: how to connect, and the form of the chosen way.
std::string vk_ways() {
    std::string group_placeholder = std::string(VK_SITE_HOST) + "/…";
    // The panel and both forms start hidden; each form carries the data-way of the way button that
    // matches it.
    std::string panel = "<div class=\"panel\" id=\"vk-ways\" hidden>\n" + parts::paragraph(texts::VK_HOW, "how");
    panel += "<div class=\"ways\">\n" + way_button("dress", texts::VK_WAY_DRESS, texts::VK_WAY_DRESS_SMALL) +
             way_button("miniapp", texts::VK_WAY_MINIAPP, texts::VK_WAY_MINIAPP_SMALL) + "</div>\n";
    // The first step's words carry the one bold phrase of the page; they are this program's
    // own constant, so they go in as markup.
    panel += "<div class=\"form way-form\" data-kind=\"vk_key\" data-way=\"dress\" hidden>\n<ol class=\"guide\">\n";
    // No escape here: this constant carries its own markup.
    panel += std::string("<li>") + texts::VK_DRESS_1 + "</li>\n";
    panel += "<li>" + html::escape(texts::VK_DRESS_2) + "\n" +
             parts::field(html::escape(texts::VK_SERVER) + " <small>" + html::escape(texts::VK_SERVER_NOTE) + "</small>",
                          "rtmp_url", "text", std::string(platforms::VK_DEFAULT_INGEST) + "/",
                          texts::VK_SERVER_PLACEHOLDER) +
             parts::field(html::escape(texts::VK_KEY), "stream_key", "password") + "</li>\n";
    panel += "<li>" + html::escape(texts::VK_DRESS_3) + "\n" +
             parts::field("", "group", "text", "", group_placeholder) + "</li>\n</ol>\n";
    panel += parts::button(texts::VK_BUTTON, "save", "primary") + parts::paragraph(texts::VK_DRESS_AFTER, "hint");
    panel += "</div>\n<div class=\"form way-form\" data-kind=\"vk_group\" data-way=\"miniapp\" hidden>\n";
    panel += parts::paragraph(texts::VK_MINIAPP_TEXT) +
             parts::field(html::escape(texts::VK_MINIAPP_FIELD), "group", "text", "", group_placeholder) +
             parts::button(texts::VK_BUTTON, "save", "primary") + "</div>\n";
    return panel + "</div>\n";
}

std::string step_vk(const json& status) {
    std::string health = health_of(status, "vk");
    auto step = step_frame("vk", "4", "VK", parts::platform_badge(health));
    if (health == "locked") {
        step.key = {health};
        step.body_html = parts::paragraph(texts::STEP_LOCKED);
        return parts::step_card(step);
    }
    auto [strip, mark] = live_strip(status, "vk");
    std::string way = text_of(status, "vk_way");
    std::string text = vk_status_text(health, way, text_of(status, "vk_group"));
    // Here the status text comes before the button, and the ways panel is included in every state
    // but locked.
    std::string body = strip + parts::paragraph(text);
    body += parts::button(health == "off" ? texts::BUTTON_CONNECT : texts::BUTTON_RECONNECT, "unfold",
                          health == "ok" ? "secondary" : "primary", "data-panel=\"vk-ways\"");
    body += vk_ways();
    // Health, live mark, way (a dash when none) and a CRC of the status text, which includes the
    // group name.
    step.key = {health, mark, way.empty() ? "-" : way, parts::crc_hex(text)};
    step.body_html = std::move(body);
    return parts::step_card(step);
}

std::string step_obs(const json& status) {
    std::string server = text_of(status, "obs_server");
    // seen changes only the badge and the key's first mark.
    bool seen = parts::flag_of(status, "obs_seen");
    auto step = step_frame("obs", "5", "OBS", {});
    std::string body;
    // A known relay server decides between the two bodies.
    if (!server.empty()) {
        step.badge = seen ? parts::Badge{texts::OBS_SEEN, "good"} : parts::Badge{texts::OBS_WAITING, ""};
        body += parts::paragraph(texts::OBS_HOWTO);
        body += parts::copy_row(texts::OBS_SERVER, server);
        // The shown key falls back to live when the status has none, while the CRC below uses the
        // raw value, empty when missing.
        body += parts::copy_row(texts::OBS_KEY, text_of(status, "obs_key", "live"));
        body += parts::paragraph(texts::OBS_AFTER);
        step.key = {seen ? "seen" : "wait", "relay", parts::crc_hex(server + text_of(status, "obs_key"))};
    } else {
        step.badge = {texts::OBS_NO_RELAY, "warn"};
        body += parts::paragraph(texts::OBS_NO_RELAY_TEXT);
        json obs = parts::object_of(status, "obs");
        std::string push = text_of(obs, "push");
        if (!push.empty()) {
            std::string field = "<label class=\"field\"><span>" + html::escape(texts::OBS_KEY_LABEL) +
                                "</span><input class=\"mono\" readonly value=\"" + html::escape(push) + "\"></label>\n";
            // Shown only when the status carries a push key; the fold's title ends with the
            // entry's name.
            body += parts::fold(texts::OBS_KEY_FOLD + text_of(obs, "name"), field);
        }
        step.key = {seen ? "seen" : "wait", "none", parts::crc_hex(body)};
    }
    step.body_html = std::move(body);
    return parts::step_card(step);
}

// The church's own image-service key: the page says only whether one is stored.
std::string image_card(const json& status) {
    // Only a flag is read; the card shows nothing of the key's value.
    bool stored = parts::flag_of(status, "image_key");
    // The number is empty because this card is not one of the numbered steps; with no key stored
    // the badge is empty.
    auto step = step_frame("image", "", texts::IMAGE_TITLE,
                           stored ? parts::Badge{texts::IMAGE_BADGE_STORED, "good"} : parts::Badge{});
    std::string body = parts::paragraph(stored ? texts::IMAGE_STORED : texts::IMAGE_NONE);
    body += "<div class=\"form\" data-kind=\"image_key\">\n" +
            parts::field(html::escape(texts::IMAGE_FIELD), "key", "password") + parts::button(texts::BUTTON_SAVE, "save") +
            "</div>\n";
    step.key = {stored ? "stored" : "none"};
    step.body_html = std::move(body);
    return parts::step_card(step);
}

}  // namespace

std::string step_cards(const json& status, std::string_view login_host) {
    // The order is fixed: steps 1 to 5, a hint paragraph, then the image card.
    return step_pair(status) + step_youtube(status, login_host) + step_rutube(status) + step_vk(status) +
           step_obs(status) + parts::paragraph(texts::PHONE_TOO, "hint") + image_card(status);
}

}  // namespace lumar::local
