/*
 * Turns a per-platform health judgement and the facts a caller gathered into everything the bot
 * says about platforms: the tray verdict, the status screen, platform cards, keyboard buttons and
 * change notices. `health` builds the map from the bound platforms and a stored snapshot.
 * `verdict`, `status_text`, `card_message` and `change_line` then read that map or a single
 * `Health`. They pick wording from the tables in health_texts and fill its "{name}" holes through
 * `fill`. Nothing here keeps state between calls, so the functions can be called in any order.
 */
#include "agent/bot/core/health.hpp"

#include <algorithm>
#include <initializer_list>

#include "agent/bot/core/health_texts.hpp"

namespace lumar::bot {

namespace {

using Hole = std::pair<std::string_view, std::string_view>;

// Fills "{name}" holes in one pass over the template, so a value that itself holds braces
// (a channel name the owner chose) is never read as a hole.
std::string fill(std::string_view text, std::initializer_list<Hole> holes) {
    // A hole matches only when its name follows the '{' directly and a '}' comes right after it.
    // The first matching entry in `holes` wins. Inserted values are never scanned again. Example:
    // fill("до {date}", {{"date", "05.03"}}) gives "до 05.03", while "{dat}" or a lone "{" stays
    // as typed.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool filled = false;
        if (text[i] == '{') {
            for (const auto& [name, value] : holes) {
                // `compare` returns nonzero when fewer characters than the name remain, so a hole
                // cut off at the end of the text is not matched. The size check keeps the read of
                // the closing brace inside the text.
                if (text.compare(i + 1, name.size(), name) == 0 && text.size() > i + 1 + name.size() &&
                    text[i + 1 + name.size()] == '}') {
                    out += value;
                    i += name.size() + 2;
                    filled = true;
                    break;
                }
            }
        }
        // Anything that is not a matched hole is copied one character at a time, including an
        // unmatched '{'.
        if (!filled) out += text[i++];
    }
    return out;
}

// Linear search by name over a Named table; returns nullptr when no row matches, so callers can
// fall back or skip.
template <std::size_t N>
const char* find(const std::array<Named, N>& table, std::string_view name) {
    for (const auto& row : table) {
        if (name == row.name) return row.text;
    }
    return nullptr;
}

// Same lookup, but a miss gives `other`, e.g. a VK way missing from a table gives its fallback
// text.
template <std::size_t N>
const char* find_or(const std::array<Named, N>& table, std::string_view name, const char* other) {
    const char* text = find(table, name);
    return text ? text : other;
}

// Indexes HEALTH_WORDS by the enum's underlying value, so that table's rows must keep the enum's
// order.
const HealthWords& words_of(Health health) { return HEALTH_WORDS[static_cast<std::size_t>(health)]; }

// True when some platform's state is one of `states`; an empty map gives false.
bool any_of_health(const HealthMap& health, std::initializer_list<Health> states) {
    return std::any_of(health.begin(), health.end(), [&](const auto& entry) {
        return std::find(states.begin(), states.end(), entry.second) != states.end();
    });
}

// Titles of the platforms in one of the states, in platform order, joined by ", ".
std::string titles_in(const HealthMap& health, std::initializer_list<Health> states) {
    // Example: {youtube dead, rutube ok, vk dead} with {dead} gives "YouTube, VK". An empty result
    // means no platform matched.
    std::string out;
    for (const auto& [platform, state] : health) {
        if (std::find(states.begin(), states.end(), state) == states.end()) continue;
        if (!out.empty()) out += ", ";
        out += platform_title(platform);
    }
    return out;
}

// The channel name is shown only for RUTUBE with a stored name, and never while the platform is
// off or locked.
bool shows_channel(std::string_view platform, Health health, const Facts& facts) {
    return platform == "rutube" && !facts.rt_channel.empty() && health != Health::off && health != Health::locked;
}

bool held(std::string_view platform, const Facts& facts) {
    return facts.held.count(std::string(platform)) > 0;
}

// RT_UNTIL_DATE carries its own leading space, so without `rt_until` the "{date}" hole simply
// vanishes from the card.
std::string rt_until_date(const Facts& facts) {
    return facts.rt_until ? fill(RT_UNTIL_DATE, {{"date", facts.rt_until->first}}) : std::string();
}

// Zero or negative days left gets the last-day wording. For example, 3 days fills RT_UNTIL_DAYS
// with "3".
std::string rt_until_days(const Facts& facts) {
    if (!facts.rt_until) return {};
    if (facts.rt_until->second < 1) return RT_UNTIL_LAST_DAY;
    return fill(RT_UNTIL_DAYS, {{"days", std::to_string(facts.rt_until->second)}});
}

// The cloud host has its own wording for the cards that would send the owner to a login
// window or a browser on the church's computer; nullptr where the usual text stands.
const char* cloud_card(std::string_view platform, Health health) {
    // An off platform takes its row from CARD_OFF, which has no VK row. So a VK card that is off
    // gets nullptr here and keeps its usual text.
    if (health == Health::off) return find(CARD_OFF, platform);
    if (platform == "rutube" && (health == Health::dead || health == Health::expiring)) return RT_FIX;
    if (platform == "youtube" && health == Health::dead) return YT_FIX;
    return nullptr;
}

// `card_text` catches locked first, so every health here other than off, unknown or dead (that is,
// ok or expiring) gets the working text. That text is followed by the community address and by
// notes that depend on the way.
std::string vk_card(Health health, const Facts& facts) {
    if (health == Health::off) return CARD_VK_OFF;
    if (health == Health::unknown) return CARD_UNKNOWN;
    // A dead card is the reason chosen by way, with a fallback reason for other or empty ways,
    // followed by the common fix sentence.
    if (health == Health::dead) return std::string(find_or(VK_DEAD_WHY, facts.vk_way, VK_DEAD_WHY_OTHER)) + VK_DEAD_FIX;
    std::string out = fill(CARD_VK_OK, {{"way", find_or(VK_WAY_WORD, facts.vk_way, VK_WAY_OTHER)}});
    out += vk_where(facts.vk_group);
    if (facts.vk_way == "dress" && facts.vk_group.empty()) out += VK_NO_GROUP;
    if (facts.vk_way == "miniapp") out += VK_MINIAPP_KEY;
    if ((facts.vk_way == "dress" || facts.vk_way == "miniapp") && !facts.vk_last_watch.empty()) {
        // The address goes into HTML, so it is escaped.
        out += fill(VK_LAST_WATCH, {{"url", html_escape(facts.vk_last_watch)}});
    }
    return out;
}

// Expiring fills both the date and the days. Dead and any other health left over fall to the dead
// text; `card_text` never sends locked here.
std::string rutube_card(Health health, const Facts& facts) {
    if (health == Health::off) return CARD_RT_OFF;
    if (health == Health::unknown) return CARD_RT_UNKNOWN;
    if (health == Health::ok) return fill(CARD_RT_OK, {{"date", rt_until_date(facts)}});
    if (health == Health::expiring) {
        return fill(CARD_RT_EXPIRING, {{"date", rt_until_date(facts)}, {"days", rt_until_days(facts)}});
    }
    return CARD_RT_DEAD;
}

// Expiring gets the same working text as ok, plus the permanent-stream note when the record holds
// a stream id.
std::string youtube_card(Health health, const Facts& facts) {
    if (health == Health::off) return CARD_YT_OFF;
    if (health == Health::unknown) return CARD_UNKNOWN;
    if (health == Health::dead) return CARD_YT_DEAD;
    std::string out = CARD_YT_OK;
    if (facts.yt_permanent_stream) out += CARD_YT_PERMANENT;
    return out;
}

}  // namespace

// An unknown name is returned unchanged.
std::string platform_title(std::string_view name) {
    if (name == "youtube") return "YouTube";
    if (name == "rutube") return "RUTUBE";
    if (name == "vk") return "VK";
    return std::string(name);
}

std::string_view health_name(Health health) { return words_of(health).name; }

// The inverse of `health_name`: the row index becomes the enum value, which relies on the same
// table order.
std::optional<Health> health_named(std::string_view name) {
    for (std::size_t i = 0; i < HEALTH_WORDS.size(); ++i) {
        if (name == HEALTH_WORDS[i].name) return static_cast<Health>(i);
    }
    return std::nullopt;
}

// Every name in PLATFORM_ORDER gets an entry. A platform that is not bound is off whatever the
// snapshot says. Example: bound {"rutube"} with snapshot {"rutube":"ok","vk":"dead"} gives youtube
// off, rutube ok, vk off.
HealthMap health(const std::vector<std::string>& bound, const nlohmann::json& snapshot) {
    HealthMap out;
    for (const char* platform : PLATFORM_ORDER) {
        Health state = Health::off;
        if (std::find(bound.begin(), bound.end(), platform) != bound.end()) {
            state = Health::unknown;
            if (snapshot.is_object()) {
                auto it = snapshot.find(platform);
                // A snapshot vouches for a platform only with a verdict of a check: "off"
                // and "unknown" there say nothing about a bound platform.
                auto stored = it != snapshot.end() && it->is_string() ? health_named(it->get_ref<const std::string&>())
                                                                      : std::nullopt;
                if (stored && *stored != Health::off && *stored != Health::unknown) state = *stored;
            }
        }
        out.emplace_back(platform, state);
    }
    return out;
}

// Off is the answer for a name the map lacks, e.g. a misspelled platform.
Health health_of(const HealthMap& health, std::string_view platform) {
    for (const auto& [name, state] : health) {
        if (name == platform) return state;
    }
    return Health::off;
}

// Precedence: setup when all are off, then locked, then dead, then expiring or unknown, then ok.
// Example: {youtube ok, rutube expiring, vk off} gives "attention" with the note "проверьте:
// RUTUBE". The titles are plain text and are not escaped.
Verdict verdict(const HealthMap& health) {
    // All five non-off states are listed, so the check is true only when every platform is off.
    bool all_off = !any_of_health(health, {Health::ok, Health::expiring, Health::unknown, Health::dead, Health::locked});
    if (all_off) return {"setup", VERDICT_SETUP};
    if (any_of_health(health, {Health::locked})) return {"locked", VERDICT_LOCKED};
    if (any_of_health(health, {Health::dead})) return {"dead", VERDICT_DEAD + titles_in(health, {Health::dead})};
    if (any_of_health(health, {Health::expiring, Health::unknown})) {
        return {"attention", VERDICT_ATTENTION + titles_in(health, {Health::expiring, Health::unknown})};
    }
    return {"ok", VERDICT_OK + titles_in(health, {Health::ok})};
}

std::string color(Health health) { return words_of(health).color; }

std::string word(Health health) { return words_of(health).word; }

// Off and dead have their own button texts. Ok, expiring and unknown fall back to the reconnect
// text. Locked gets none.
std::string action(Health health) {
    if (health == Health::locked) return {};
    return find_or(ACTION, health_name(health), ACTION_AGAIN);
}

// `change_line` uses the same text when it names the button to press, so the keyboard and the
// notice agree.
std::string platform_button(std::string_view platform, Health health) {
    return color(health) + " " + platform_title(platform);
}

// Example: "vk" gives "sts:fix:vk".
std::string fix_data(std::string_view platform) {
    return "sts:fix:" + std::string(platform);
}

// The previous name is added only when it is not empty.
std::string rt_channel_words(const std::string& name, const std::string& previous) {
    if (name.empty()) return {};
    std::string out = fill(RT_CHANNEL, {{"name", name}});
    if (!previous.empty()) out += fill(RT_CHANNEL_BEFORE, {{"previous", previous}});
    return out;
}

// Takes the segment after the first "/video/" and cuts it at '/', '?' or '#'. Only exactly 32
// digits or lowercase a–f letters pass; uppercase or a wrong length gives empty.
std::string rt_video_id(std::string_view watch_url) {
    auto at = watch_url.find(RT_VIDEO_PATH);
    if (at == std::string_view::npos) return {};
    auto segment = watch_url.substr(at + std::string_view(RT_VIDEO_PATH).size());
    segment = segment.substr(0, segment.find_first_of("/?#"));
    bool hex = segment.size() == 32 && std::all_of(segment.begin(), segment.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    return hex ? std::string(segment) : std::string();
}

// Walks the report line by line and stops at the first line that starts with the RUTUBE prefix.
// Example: "A\n🟣 RUTUBE: ok\nB" becomes "A\n🟣 RUTUBE: ok\n🟣 RUTUBE: канал «X»\nB".
std::string rt_channel_in_report(const std::string& report, const std::string& channel_words) {
    if (channel_words.empty()) return report;
    // The `<=` lets a report that ends in "\n" check its empty last line. After the last line
    // `start` passes the size and the loop ends.
    for (std::size_t start = 0; start <= report.size();) {
        auto end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        if (std::string_view(report).substr(start, end - start).starts_with(RT_REPORT_LINE)) {
            std::string line = "\n" + std::string(RT_REPORT_LINE) + " " + channel_words;
            // The new line starts with "\n" and goes before the found line's own break (or the
            // end), so the text after it is unchanged.
            return report.substr(0, end) + line + report.substr(end);
        }
        start = end + 1;
    }
    return report;
}

std::string vk_where(const std::string& vk_group) {
    if (vk_group.empty()) return {};
    // Community ids come from VK's API signed ("-123" as a wall owner); the address wants
    // the bare number.
    std::string_view digits = vk_group;
    if (digits.size() > 1 && digits.front() == '-') digits.remove_prefix(1);
    // Example: "-123" and "123" both become "vk.com/club123", while a short name such as "church"
    // becomes "vk.com/church".
    bool numeric = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::string address = std::string(VK_DOMAIN) + "/" + (numeric ? "club" + std::string(digits) : vk_group);
    return fill(VK_WHERE, {{"address", html_escape(address)}});
}

// Each line reads "colour title — word". RUTUBE may add its channel after " · ", and a held
// platform gets a second, indented line.
std::string status_lines(const HealthMap& health, const Facts& facts, bool escape) {
    std::string out;
    for (const auto& [platform, state] : health) {
        if (!out.empty()) out += "\n";
        out += color(state) + " " + platform_title(platform) + " — " + word(state);
        if (shows_channel(platform, state, facts)) {
            std::string words = rt_channel_words(facts.rt_channel, "");
            out += " · " + (escape ? html_escape(words) : words);
        }
        if (held(platform, facts)) out += std::string("\n    ") + HELD_LINE;
    }
    return out;
}

// The head with the time comes first, then the platform lines, then one summary sentence. Optional
// lines follow: the VK way, the balance and the own-key note. The version closes the screen.
std::string status_text(const HealthMap& health, const Facts& facts) {
    std::string out = fill(STATUS_HEAD, {{"time", html_escape(facts.now_hhmm)}});
    out += "\n" + status_lines(health, facts) + "\n\n";
    bool all_off = !any_of_health(health, {Health::ok, Health::expiring, Health::unknown, Health::dead, Health::locked});
    if (all_off) {
        out += STATUS_ALL_OFF;
    } else if (any_of_health(health, {Health::locked})) {
        out += LOCK_SAID;
    } else if (any_of_health(health, {Health::dead, Health::expiring, Health::unknown})) {
        // Unlike `verdict`, dead, expiring and unknown platforms are all named here in one
        // sentence.
        out += fill(STATUS_ATTENTION, {{"titles", titles_in(health, {Health::dead, Health::expiring, Health::unknown})}});
    } else {
        out += STATUS_ALL_OK;
    }
    if (health_of(health, "vk") != Health::off) {
        out += "\n" + fill(STATUS_VK, {{"way", find_or(VK_WAY_SHORT, facts.vk_way, VK_WAY_OTHER)}});
    }
    // The balance line appears only when the caller parsed a whole number. COVER_PRICE fills the
    // price.
    if (facts.zivaz) {
        out += "\n\n" + fill(STATUS_BALANCE, {{"lepta", std::to_string(*facts.zivaz)},
                                              {"price", std::to_string(COVER_PRICE)}});
    }
    if (facts.own_ai_key) out += std::string("\n") + STATUS_OWN_AI_KEY;
    out += "\n\n" + fill(STATUS_VERSION, {{"version", html_escape(facts.version)}});
    return out;
}

// The body is chosen in this order: locked, then the cloud wording (only when `facts.cloud` and
// `cloud_card` has text), then by platform. Any name other than youtube or rutube gets the VK
// card.
std::string card_text(std::string_view platform, Health health, const Facts& facts) {
    std::string out =
        fill(CARD_HEAD, {{"title", platform_title(platform)}, {"color", color(health)}, {"word", word(health)}});
    out += "\n";
    const char* cloud = facts.cloud ? cloud_card(platform, health) : nullptr;
    if (health == Health::locked) {
        out += LOCK_CARD;
    } else if (cloud) {
        out += cloud;
    } else if (platform == "youtube") {
        out += youtube_card(health, facts);
    } else if (platform == "rutube") {
        out += rutube_card(health, facts);
    } else {
        out += vk_card(health, facts);
    }
    return out;
}

// `rt_channel_words` is not escaped, so it is escaped here before it goes into the HTML card.
std::string card_now(std::string_view platform, Health health, const Facts& facts) {
    std::string out;
    if (shows_channel(platform, health, facts)) {
        out += fill(CARD_RT_CHANNEL, {{"channel", html_escape(rt_channel_words(facts.rt_channel, ""))}});
    }
    if (held(platform, facts)) out += HELD_CARD;
    return out;
}

// A helper's card has no lock lead and no page hint. The owner's locked card is only the lead plus
// the lock text.
std::string card_message(std::string_view platform, Health health, const Facts& facts, bool helper) {
    if (helper) return card_text(platform, health, facts) + card_now(platform, health, facts) + "\n\n" + HELPER_CARD;
    if (health == Health::locked) return fill(LOCK_LEAD, {{"title", platform_title(platform)}}) + LOCK_CARD;
    std::string out = card_text(platform, health, facts) + card_now(platform, health, facts);
    // The page hint is added only for off or dead platforms, in shared mode and not on the cloud
    // host.
    if ((health == Health::off || health == Health::dead) && facts.shared && !facts.cloud) out += PAGE_HINT;
    return out;
}

// A step to unknown or locked is never news. From no earlier health, unknown or locked, only dead
// or expiring are told. Any other real change is told. Examples: nullopt→ok false, unknown→dead
// true, ok→off true, locked→ok false.
bool worth_telling(std::optional<Health> old_health, Health new_health) {
    if (old_health == new_health) return false;
    if (new_health == Health::unknown || new_health == Health::locked) return false;
    if (!old_health || *old_health == Health::unknown || *old_health == Health::locked) {
        return new_health == Health::dead || new_health == Health::expiring;
    }
    return true;
}

// Dead, expiring and off lines have no ending of their own. Without a hint they get ".", and with
// a hint the verb brings the final period. The locked and unknown lines never carry a hint.
std::string change_line(std::string_view platform, std::optional<Health> old_health, Health new_health, bool hint) {
    std::string title = platform_title(platform);
    auto with_hint = [&](const char* line, const char* verb) {
        std::string out = fill(line, {{"title", title}});
        if (!hint) return out + ".";
        return out + fill(CHANGE_HINT, {{"button", platform_button(platform, new_health)}, {"verb", verb}});
    };
    if (new_health == Health::locked) return fill(CHANGE_LOCKED, {{"title", title}});
    if (new_health == Health::dead) return with_hint(CHANGE_DEAD, VERB_FIX);
    if (new_health == Health::expiring) return with_hint(CHANGE_EXPIRING, VERB_RENEW);
    if (new_health == Health::off) return with_hint(CHANGE_OFF, VERB_CONNECT);
    if (new_health == Health::unknown) return fill(CHANGE_UNKNOWN, {{"title", title}});
    // For ok: coming back from dead or expiring, newly connected from off, otherwise (no earlier
    // health, unknown, locked) the plain working line.
    if (old_health == Health::dead || old_health == Health::expiring) return fill(CHANGE_BACK, {{"title", title}});
    if (old_health == Health::off) return fill(CHANGE_CONNECTED, {{"title", title}});
    return fill(CHANGE_OK, {{"title", title}});
}

// One pass; the reserve fits a text that needs no entities.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace lumar::bot
