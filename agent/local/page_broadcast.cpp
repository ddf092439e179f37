/*
 * Builds the broadcast parts of the settings page as HTML strings from the status map's `air` and
 * `stream` objects. `broadcast_card` collects the https watch links in a fixed platform order,
 * then adds a lead line, the speed rows while live, and one player per link, and hands the result
 * to `parts::step_card` with a key. `air_chip` draws the header's state badge from the same maps.
 * Watch addresses pass through a per-platform id parser to become embed addresses; a link whose id
 * can't be read still gets a player head with its outside link, but no frame.
 */
#include "agent/local/page_broadcast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "agent/local/html.hpp"
#include "agent/local/page_icons.hpp"
#include "agent/local/page_parts.hpp"
#include "agent/local/speed_words.hpp"
#include "agent/local/texts.hpp"

namespace lumar::local {

// Space-separated origins that match the three embed prefixes below, so a page policy built from
// this list covers every frame `player` can emit.
const char* const PLAYER_HOSTS = "https://www.youtube.com https://rutube.ru https://vk.com";

namespace {

using nlohmann::json;

constexpr const char* YOUTUBE_EMBED = "https://www.youtube.com/embed/";
constexpr const char* RUTUBE_EMBED = "https://rutube.ru/play/embed/";
constexpr const char* VK_EMBED = "https://vk.com/video_ext.php";
// The order in which players appear in the card, and the only platform names `broadcast_card`
// looks up in the links map; any other key there is ignored.
constexpr std::array<const char*, 3> PLAYER_ORDER = {"youtube", "rutube", "vk"};

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The run of id characters that starts at `from`.
std::string_view id_at(std::string_view text, std::size_t from) {
    // Stops at the first non-id character, so a trailing "?t=5" or "&list=" is left out; the
    // result is empty when `from` already sits on such a character.
    std::size_t end = from;
    while (end < text.size() && id_char(text[end])) ++end;
    return text.substr(from, end - from);
}

std::string youtube_id(std::string_view watch) {
    for (const char* mark : {"?v=", "&v=", "youtu.be/", "/live/", "/shorts/", "/embed/"}) {
        auto at = watch.find(mark);
        if (at == std::string_view::npos) continue;
        auto id = id_at(watch, at + std::string_view(mark).size());
        if (id.size() >= 6 && id.size() <= 20) return std::string(id);
    }
    return "";
}

std::string rutube_id(std::string_view watch) {
    auto at = watch.find("/video/");
    if (at == std::string_view::npos) return "";
    // 7 is the length of "/video/"; exactly 32 lowercase hex characters must follow, so a shorter
    // id or one with capitals gives empty.
    auto id = watch.substr(at + 7, 32);
    bool hex = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    return hex ? std::string(id) : std::string();
}

// Owner and video numbers from "…/video-123_456" or "…video_ext.php?oid=-123&id=456".
std::string vk_query(std::string_view watch) {
    // Reads an optional leading minus, then digits; a minus with no digits after it counts as
    // nothing, so "video-_5" yields no owner.
    auto number = [](std::string_view text, std::size_t from) {
        std::size_t end = from;
        if (end < text.size() && text[end] == '-') ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        auto found = text.substr(from, end - from);
        return found == "-" ? std::string_view() : found;
    };
    std::string_view owner, video;
    // The path form is used only when the address has no "video_ext": "/video-123_456" gives owner
    // "-123", read after the 6 characters of "/video", and then video "456" after the underscore.
    if (auto at = watch.find("/video"); at != std::string_view::npos && watch.find("video_ext") == std::string_view::npos) {
        owner = number(watch, at + 6);
        auto under = at + 6 + owner.size();
        if (!owner.empty() && under < watch.size() && watch[under] == '_') video = number(watch, under + 1);
    } else if (auto oid = watch.find("oid="), id = watch.find("&id="); oid != std::string_view::npos &&
                                                                        id != std::string_view::npos) {
        // The query form needs both "oid=" and "&id=" to be present; "oid=-123&id=456" gives the
        // same pair as the path form.
        owner = number(watch, oid + 4);
        video = number(watch, id + 4);
    }
    // An owner may be negative but a video may not; either form ends as "?oid=-123&id=456&hd=2".
    if (owner.empty() || video.empty() || video.front() == '-') return "";
    return "?oid=" + std::string(owner) + "&id=" + std::string(video) + "&hd=2";
}

// `label_html` goes in unescaped, so callers escape it. A held platform shows the held text
// instead of a bar and rate. Otherwise the bar is the rate as a share of `largest` in a 100-wide
// box, kept between 2 and 100: 1.5 against a largest of 6 gives 25.0, and 0.01 still gives 2.0, so
// a live row never looks empty.
std::string speed_row(const std::string& label_html, const json& rate, double largest, bool held, bool low) {
    std::string row = std::string("<div class=\"speed") + (low ? " low" : "") + "\"><span class=\"speed-name\">" +
                      label_html + "</span>";
    if (held) return row + "<span class=\"speed-held\">" + html::escape(texts::AIR_HELD) + "</span></div>\n";
    row += "<svg class=\"bar\" viewBox=\"0 0 100 6\" preserveAspectRatio=\"none\" aria-hidden=\"true\">";
    // With no numeric rate, or no positive largest to compare with, the bar stays empty while the
    // rate text still shows.
    if (rate.is_number() && largest > 0) {
        double share = std::clamp(rate.get<double>() / largest * 100.0, 2.0, 100.0);
        row += fmt::format("<rect width=\"{:.1f}\" height=\"6\" rx=\"3\"/>", share);
    }
    return row + "</svg><span class=\"speed-rate\">" + html::escape(rate_words(rate)) + "</span></div>\n";
}

std::string speeds(const json& air) {
    json in = air.value("in", json());
    const json push = air.value("push", json::array());
    // All bars share one scale, the largest of the incoming rate and the rates of pushes that are
    // on; held pushes that are not on don't set the scale.
    double largest = in.is_number() ? in.get<double>() : 0;
    for (const auto& entry : push) {
        json rate = entry.value("mbps", json());
        if (rate.is_number() && entry.value("on", false)) largest = std::max(largest, rate.get<double>());
    }
    // Only the OBS row is coloured as low; push rows never are.
    bool low = air.value("low", false) || speed::low_in(in);
    std::string out = "<div class=\"speeds\" id=\"speeds\">\n";
    out += speed_row(html::escape(texts::AIR_FROM_OBS), in, largest, false, low);
    for (const auto& entry : push) {
        if (!entry.is_object()) continue;
        std::string name = entry.value("name", "");
        bool held = entry.value("held", false);
        // Pushes that are neither held nor on get no row.
        if (!held && !entry.value("on", false)) continue;
        std::string label = std::string("<span class=\"tile small ") + html::escape(name) + "\">" + icons::icon(name) +
                            "</span>" + html::escape(speed::title(name));
        out += speed_row(label, entry.value("mbps", json()), largest, held, false);
    }
    if (low) {
        std::string said = texts::LOW_SAY;
        // Fills the text's "{v}" mark with the incoming rate.
        said.replace(said.find("{v}"), 3, speed::mbps(in));
        out += parts::paragraph(said, "warn-line");
    }
    return out + "</div>\n";
}

std::string player(const std::string& platform, const std::string& watch) {
    // The head with its icon, title and outside link is always drawn; the frame follows only when
    // the watch address yields an embed address.
    std::string out = "<div class=\"player\"><div class=\"player-head\"><span class=\"tile small " + platform + "\">" +
                      icons::icon(platform) + "</span><b>" + html::escape(speed::title(platform)) + "</b>" +
                      parts::outside_link(watch, texts::BUTTON_OPEN) + "</div>\n";
    std::string address = player_address(platform, watch);
    if (!address.empty()) {
        // YouTube's player refuses to play without a referrer, so it gets the page's origin;
        // VK's needs none.
        const char* referrer = platform == "vk" ? "no-referrer" : "origin";
        out += "<iframe src=\"" + html::escape(address) + "\" title=\"" + html::escape(speed::title(platform)) +
               "\" referrerpolicy=\"" + referrer +
               "\" allow=\"autoplay; encrypted-media; fullscreen; picture-in-picture\" allowfullscreen "
               "loading=\"lazy\"></iframe>\n";
    }
    return out + "</div>\n";
}

}  // namespace

std::string rate_words(const json& rate) {
    // A null, missing or non-numeric rate reads as the unknown text, not as zero.
    if (!rate.is_number()) return texts::RATE_UNKNOWN;
    return speed::mbps(rate) + texts::MBPS;
}

std::string player_address(std::string_view platform, std::string_view watch) {
    // Dispatches by platform name; an unknown platform, or an address its parser rejects, gives
    // empty, which `player` takes as no frame.
    if (platform == "youtube") {
        auto id = youtube_id(watch);
        return id.empty() ? id : YOUTUBE_EMBED + id;
    }
    if (platform == "rutube") {
        auto id = rutube_id(watch);
        // RUTUBE's embed address ends with a slash after the id.
        return id.empty() ? id : RUTUBE_EMBED + id + "/";
    }
    if (platform == "vk") {
        auto query = vk_query(watch);
        return query.empty() ? query : VK_EMBED + query;
    }
    return "";
}

std::string air_chip(const json& status) {
    json air = parts::object_of(status, "air");
    json links = parts::object_of(parts::object_of(status, "stream"), "links");
    // Three states, checked in order: live (shown as a warning when the relay flags low or the
    // incoming rate is low), waiting when there are links but no stream, and none. Only the live
    // chip carries `data-live`.
    if (air.value("live", false)) {
        json in = air.value("in", json());
        bool low = air.value("low", false) || speed::low_in(in);
        return std::string("<div class=\"air-chip ") + (low ? "warn" : "live") + "\" id=\"chip\" data-live=\"1\">" +
               "<span class=\"dot\"></span>" + html::escape(low ? texts::CHIP_LOW : texts::CHIP_LIVE) + "<small>" +
               html::escape(texts::CHIP_FROM_OBS + rate_words(in)) + "</small></div>";
    }
    if (!links.empty()) {
        return "<div class=\"air-chip wait\" id=\"chip\">" + html::escape(texts::CHIP_WAITING) + "</div>";
    }
    return "<div class=\"air-chip\" id=\"chip\">" + html::escape(texts::CHIP_NONE) + "</div>";
}

std::string broadcast_card(const json& status) {
    json air = parts::object_of(status, "air");
    json stream = parts::object_of(status, "stream");
    json links = parts::object_of(stream, "links");
    bool live = air.value("live", false);
    // With neither links nor a stream, there is no card at all.
    if (links.empty() && !live) return "";

    std::vector<std::pair<std::string, std::string>> shown;
    for (const char* platform : PLAYER_ORDER) {
        std::string watch = parts::text_of(links, platform);
        if (watch.rfind("https://", 0) == 0) shown.emplace_back(platform, watch);
    }
    std::string body;
    if (!links.empty()) {
        // The lead is the quoted title (or the default card title), then the time when one is
        // given, then a live or a waiting tail.
        std::string head = "«" + parts::text_of(stream, "title", texts::AIR_TITLE) + "»";
        if (auto when = parts::text_of(stream, "when"); !when.empty()) head += ", " + when;
        head += live ? texts::AIR_LIVE_TAIL : texts::AIR_WAIT_TAIL;
        body += parts::paragraph(head, "lead");
    } else {
        body += parts::paragraph(texts::AIR_NO_LINKS, "lead");
    }
    // Speed rows appear only while live, and sit above the players.
    if (live) body += speeds(air);
    for (const auto& [platform, watch] : shown) body += player(platform, watch);

    std::string links_key;
    // One line per shown player, in card order, so adding, removing or changing a link changes the
    // key.
    for (const auto& [platform, watch] : shown) links_key += platform + " " + watch + "\n";
    parts::Step card{.id = "air",
                     .number = "",
                     .icon_html = icons::icon("air"),
                     .title = texts::AIR_TITLE,
                     .badge = live ? parts::Badge{texts::AIR_LIVE, "good"} : parts::Badge{texts::OBS_WAITING, ""},
                     .key = {live ? "live" : "idle", parts::crc_hex(links_key + body.substr(0, body.find("<div")))},
                     .body_html = std::move(body)};
    return parts::step_card(card);
}

}  // namespace lumar::local
