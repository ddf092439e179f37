/*
 * Turns pasted VK text into a community. The text is trimmed, then a leading @ and the site
 * address are cut off, and only the first path segment is kept. Numbered forms (club, public or
 * event with a number, links such as wall-N, a bare or negated number) give a number, and a valid
 * short name gives a name. Personal pages, tokens and anything else give an empty Community. Each
 * pattern is compiled once, on first use.
 */
#include "agent/platforms/vk_values.hpp"

#include "agent/base/regex.hpp"
#include "agent/base/text.hpp"

namespace lumar::platforms {

namespace {

// The site's address at the start: an optional scheme, an optional www or m, and either
// of VK's two domains.
const Regex& site_prefix() {
    static const Regex re(R"(^(?:[a-z][a-z0-9+.\-]*://)?(?:(?:www|m)\.)?vk\.(?:com|ru)/)", true);
    return re;
}

const Regex& personal() {
    static const Regex re(R"(^id\d+$)", true);
    return re;
}

const Regex& numbered() {
    // This pattern is searched in the whole text, so "vk.com/club123" and "@public45" both yield
    // their digits. The anchor, start of text or [/@], keeps "myclub12" from matching.
    static const Regex re(R"((?:^|[/@])(?:club|public|event)(\d+))", true);
    return re;
}

const Regex& item_of() {
    // Links to a community's post, video, photo, topic or album carry its negated number, so
    // "wall-123_45" gives 123.
    static const Regex re(R"((?:^|[/@])(?:wall|video|photo|topic|album)-(\d+))", true);
    return re;
}

const Regex& short_name() {
    static const Regex re(R"(^[^\W\d_][\w.\-]{2,31}$)");
    return re;
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Community community_id(std::string_view raw) {
    std::string_view text = text::trim_white(raw);
    if (text.empty()) return {};

    std::string_view tail = text;
    if (!tail.empty() && tail.front() == '@') tail.remove_prefix(1);
    if (auto site = site_prefix().search(tail)) tail.remove_prefix(site->end());
    // Keeps only the first path segment and drops any query or fragment: "vk.com/mygroup/abc?x"
    // becomes "mygroup".
    tail = tail.substr(0, tail.find_first_of("/?#"));

    // Personal pages are checked before the number patterns, so "id123" never counts as community
    // 123.
    if (personal().whole(tail)) return {};
    for (const Regex* re : {&numbered(), &item_of()}) {
        if (auto found = re->search(text)) return {found->group(text, 1), COMMUNITY_NUMBER};
    }
    std::string_view digits = tail;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    // A bare number, with or without an owner id's minus sign, is a community number: "-123" gives
    // "123".
    if (all_digits(digits)) return {std::string(digits), COMMUNITY_NUMBER};
    // A pasted access token gives nothing rather than being taken for a short name.
    if (starts_with_nocase(tail, VK_TOKEN_PREFIX)) return {};
    if (short_name().whole(tail)) return {std::string(tail), COMMUNITY_NAME};
    return {};
}

}  // namespace lumar::platforms
