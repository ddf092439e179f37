// One judgement of every platform's state for all that shows it (keyboard colours, status
// screen, cards, tray, settings page), and the texts built from it. Pure functions over
// values the caller gathered; any thread. Owns nothing.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumar::bot {

// Platform names in order, and their titles.
inline constexpr std::array<const char*, 3> PLATFORM_ORDER = {"youtube", "rutube", "vk"};
std::string platform_title(std::string_view name);

// A platform's health: not connected, working, its login running out, not checked,
// refusing, or shut behind the phone lock.
enum class Health { off, ok, expiring, unknown, dead, locked };
// The name a health is stored and sent under ("ok", "dead", ...), and the health a stored
// name stands for; nullopt for anything else.
std::string_view health_name(Health health);
std::optional<Health> health_named(std::string_view name);

// Health per platform, always all three in platform order. A bound platform the snapshot
// does not vouch for counts as unknown, never as working.
using HealthMap = std::vector<std::pair<std::string, Health>>;
HealthMap health(const std::vector<std::string>& bound, const nlohmann::json& snapshot);
// The platform's health in the map, off when it is not there.
Health health_of(const HealthMap& health, std::string_view platform);

// The overall state for the tray: setup / locked / dead / attention / ok, with its note.
struct Verdict {
    std::string state;
    std::string note;
};
Verdict verdict(const HealthMap& health);

std::string color(Health health);
std::string word(Health health);
// The card's button text; empty for `locked`, where the phone lock offer takes its place.
std::string action(Health health);
// A platform button of the keyboard: "{colour} {title}".
std::string platform_button(std::string_view platform, Health health);
// Callback data of the card's button.
std::string fix_data(std::string_view platform);

// What the screens say beyond the health; filled by the caller from the vault, relay and
// clients.
struct Facts {
    std::string rt_channel{};     // stored RUTUBE channel name, may hold "<"
    std::set<std::string> held{}; // platforms the relay holds (only while a stream is present)
    std::string vk_way{};         // key, dress, miniapp, token, or other/empty
    std::string vk_group{};       // VK community id or short name, empty when none
    std::string vk_last_watch{};  // address of the last VK broadcast
    bool yt_permanent_stream = false;                             // the YouTube record holds a stream id
    std::optional<std::pair<std::string, long long>> rt_until{};  // ("dd.mm", whole days left)
    std::optional<long long> zivaz{};                             // balance when a whole number
    bool own_ai_key = false;
    bool cloud = false;
    bool shared = false;
    std::string now_hhmm{};  // local time for the status screen
    std::string version{};
};

// "канал «name»" with the previous name when given; empty without a name. Not escaped.
std::string rt_channel_words(const std::string& name, const std::string& previous);
// The 32-character hexadecimal RUTUBE video id in a watch address ("…/video/{id}/"),
// empty when there is none.
std::string rt_video_id(std::string_view watch_url);
// The plain-text creation report with "🟣 RUTUBE: {channel words}" put right below its
// first RUTUBE line; unchanged without words or without such a line.
std::string rt_channel_in_report(const std::string& report, const std::string& channel_words);
// A line break and the VK community's address, HTML-escaped; empty without a community.
std::string vk_where(const std::string& vk_group);
// One line per platform; the channel name is escaped for HTML unless `escape` is false.
std::string status_lines(const HealthMap& health, const Facts& facts, bool escape = true);
// The status screen, HTML.
std::string status_text(const HealthMap& health, const Facts& facts);
// Card body and tail, HTML.
std::string card_text(std::string_view platform, Health health, const Facts& facts);
std::string card_now(std::string_view platform, Health health, const Facts& facts);
// The whole card message, HTML. For a helper: body, tail and who connects platforms. For
// the owner of a `locked` platform: the lead of the phone lock offer. Otherwise body, tail
// and, where the settings page can do the same, the page hint; the caller adds the button.
std::string card_message(std::string_view platform, Health health, const Facts& facts, bool helper);

// Whether a change from what the owner was shown is news; a flicker to unknown is not.
bool worth_telling(std::optional<Health> old_health, Health new_health);
// One plain-text line about a platform's new health; the hint names the button to press.
std::string change_line(std::string_view platform, std::optional<Health> old_health, Health new_health,
                        bool hint = true);

// & < > " as entities, for text inside Telegram HTML.
std::string html_escape(std::string_view text);

}  // namespace lumar::bot
