/*
 * Turns pasted text into partial platform records. parse picks the rule by platform name. For
 * RUTUBE it first looks for `name=value` or `name: value` for each of the three cookies, then
 * falls back to exactly three non-empty lines taken in cookie order. For VK it tries an rtmp or
 * rtmps address plus the longest key-like run in the rest of the text, then a bare stream key that
 * must be the whole trimmed text, and then an old access token found anywhere. Any other platform
 * gets a result that is not ok and carries the by-hand message. wipe_incoming is set for RUTUBE
 * and VK whether or not parsing worked.
 */
#include "agent/bot/secrets/setup_parse.hpp"

#include <array>
#include <vector>

#include "agent/base/regex.hpp"
#include "agent/base/text.hpp"
#include "agent/platforms/vk_values.hpp"

namespace lumar::bot {

using nlohmann::json;

namespace {

constexpr const char* RT_MISSING =
    "Не нашёл все три значения. Пришлите jwt, refreshToken и csrftoken — каждое со своей строки.";
constexpr const char* TAKEN_CHECKING = "Принял, проверяю…";
constexpr const char* VK_NO_KEY =
    "Вижу адрес сервера, а ключ трансляции — нет. Пришлите оба: адрес и ключ, двумя строками.";
constexpr const char* VK_URL_AND_KEY = "Принял адрес и ключ.";
constexpr const char* VK_BARE_KEY = "Принял ключ, адрес сервера VK обычный.";
constexpr const char* VK_NOTHING = "Это не похоже ни на URL сервера с ключом трансляции, ни на старый доступ VK.";
constexpr const char* BY_HAND = "Эту площадку обновляем вручную.";

constexpr std::array<const char*, 3> COOKIE_NAMES = {"jwt", "refreshToken", "csrftoken"};

// Quotes, semicolons and commas come along when a cookie is copied from a header or a table.
std::string strip_value(std::string_view value) {
    // Only the ends are trimmed; the same characters inside a value stay. Example: `"abc;"`
    // becomes `abc`.
    constexpr std::string_view junk = " \t\r\n\f\v\";,";
    auto first = value.find_first_not_of(junk);
    // A value made only of junk becomes empty, and the callers drop empty values.
    if (first == std::string_view::npos) return {};
    auto last = value.find_last_not_of(junk);
    return std::string(value.substr(first, last - first + 1));
}

std::vector<std::string> stripped_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // The `<=` lets the loop read the last segment after the final newline. "a\nb" yields "a" and
    // "b"; a trailing newline yields one more empty segment, which is dropped.
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line = strip_value(text.substr(at, end - at));
        if (!line.empty()) out.push_back(std::move(line));
        at = end + 1;
    }
    return out;
}

RepairResult parse_rutube(std::string_view text) {
    RepairResult out{.platform = "rutube", .wipe_incoming = true};
    json cookies = json::object();
    for (const char* name : COOKIE_NAMES) {
        // Spaces are allowed around `=` or `:`, and group 1 captures the next run of non-space
        // characters.
        Regex re(std::string(name) + R"(\s*[=:]\s*(\S+))", true);
        if (auto found = re.search(text)) {
            std::string value = strip_value(found->group(text, 1));
            // A value that strips to nothing is not stored, so that cookie counts as missing.
            if (!value.empty()) cookies[name] = value;
        }
    }
    // The line fallback runs only when a named match is missing, and it throws away any partial
    // named matches. It needs exactly three lines: "jwt=A\nfoo" keeps only jwt and then fails
    // below.
    if (cookies.size() < COOKIE_NAMES.size()) {
        auto lines = stripped_lines(text);
        if (lines.size() == COOKIE_NAMES.size()) {
            cookies = json::object();
            // Line order is fixed: the first line is jwt, the second refreshToken, the third
            // csrftoken.
            for (std::size_t i = 0; i < lines.size(); ++i) cookies[COOKIE_NAMES[i]] = lines[i];
        }
    }
    if (cookies.size() < COOKIE_NAMES.size()) {
        out.message = RT_MISSING;
        return out;
    }
    out.ok = true;
    out.message = TAKEN_CHECKING;
    out.secret = json{{"cookies", std::move(cookies)}};
    return out;
}

const Regex& rtmp_address() {
    // Function-local statics are built once on first use, and C++ makes that initialisation
    // thread-safe.
    static const Regex re(R"(rtmps?://[^\s'"<>]+)", true);
    return re;
}

const Regex& key_run() {
    // A key candidate is any run of eight or more letters, digits, underscores or hyphens.
    static const Regex re(R"([A-Za-z0-9_\-]{8,})");
    return re;
}

const Regex& bare_key() {
    // The bare key is two runs of at least five digits joined by an underscore, followed by one or
    // more `_suffix` parts.
    static const Regex re(R"(\d{5,}_\d{5,}(?:_[A-Za-z0-9]+)+)");
    return re;
}

const Regex& old_token() {
    static const Regex re(R"(vk1\.a\.[A-Za-z0-9._\-]+|[0-9a-f]{40,})");
    return re;
}

RepairResult parse_vk(std::string_view raw) {
    RepairResult out{.platform = "vk", .wipe_incoming = true};
    std::string_view text = raw;
    if (auto address = rtmp_address().search(text)) {
        std::string url = address->group(text, 0);
        while (!url.empty() && url.back() == '/') url.pop_back();
        // The address is cut out and the two sides are joined with a space, so the end of one side
        // and the start of the other cannot merge into one run.
        std::string rest = std::string(text.substr(0, address->begin())) + " " + std::string(text.substr(address->end()));
        std::string key;
        for (const auto& run : key_run().all(rest)) {
            // The longest run wins. A tie keeps the earlier run, because the comparison is strict.
            if (run.end() - run.begin() > key.size()) key = run.group(rest, 0);
        }
        if (key.empty()) {
            out.message = VK_NO_KEY;
            return out;
        }
        out.ok = true;
        out.message = VK_URL_AND_KEY;
        out.secret = json{{"rtmp_url", url}, {"stream_key", key}};
        return out;
    }
    // The bare key must fill the whole trimmed text, unlike the old token, which is searched for
    // anywhere.
    std::string_view trimmed = text::trim_white(text);
    if (bare_key().whole(trimmed)) {
        out.ok = true;
        out.message = VK_BARE_KEY;
        out.secret = json{{"rtmp_url", platforms::VK_DEFAULT_INGEST}, {"stream_key", std::string(trimmed)}};
        return out;
    }
    // This is checked last, so an address or a bare key takes priority over anything that looks
    // like a token.
    if (auto token = old_token().search(text)) {
        out.ok = true;
        out.message = TAKEN_CHECKING;
        out.secret = json{{"token", token->group(text, 0)}};
        return out;
    }
    out.message = VK_NOTHING;
    return out;
}

}  // namespace

RepairResult parse(std::string_view platform, std::string_view text) {
    if (platform == "rutube") return parse_rutube(text);
    if (platform == "vk") return parse_vk(text);
    // Unknown platforms keep their name as given, and ok stays false.
    return {.platform = std::string(platform), .message = BY_HAND};
}

}  // namespace lumar::bot
