/*
 * Parses a restricted YAML text into a YamlNode tree in two passes. split_lines first turns the
 * text into Line records: the 1-based source number, the indentation, and the body with comments
 * and trailing blanks removed; blank lines and a leading "---" are dropped. Parser then walks
 * those records with one cursor, pos_. Each block becomes a sequence or a mapping depending on
 * whether its first line starts with a dash, and a nested block consumes lines until the
 * indentation changes. Values go through parse_value and read_quoted, and every error is thrown as
 * a YamlError whose message starts with the line number.
 */
#include "tools/receiver/yaml_lite.hpp"

#include <cstdint>

namespace lumar::tools {
namespace {

// number keeps counting across skipped blank and comment lines, so error messages point at the
// real line of the file.
struct Line {
    int number;
    size_t indent;
    std::string text;  // without indentation, comment and trailing blanks
};

[[noreturn]] void fail(int line, const std::string& what) {
    throw YamlError("line " + std::to_string(line) + ": " + what);
}

// Drops a comment ("#" at the start or after a blank, outside quotes).
std::string strip_comment(const std::string& s) {
    // Holds the quote character that is currently open. Inside double quotes a backslash skips the
    // next character, so \" does not close the quote. For example, `a: "x # y" # z` keeps "x # y"
    // and cuts at the second '#'.
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (quote == '"' && c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' && (i == 0 || s[i - 1] == ' ')) {
            return s.substr(0, i);
        }
    }
    return s;
}

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    int number = 0;
    size_t pos = 0;
    // The condition is `<=` so that a last line with no newline is still read. When the text is
    // empty, the loop runs once on an empty line and then skips it.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string raw(text.substr(pos, end - pos));
        ++number;
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        size_t indent = 0;
        while (indent < raw.size() && raw[indent] == ' ') ++indent;
        // Only a tab that directly follows the leading spaces is refused; tabs later in the line
        // are kept.
        if (indent < raw.size() && raw[indent] == '\t') fail(number, "tab in indentation");
        std::string body = strip_comment(raw.substr(indent));
        while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.pop_back();
        if (body.empty()) continue;
        // "---" is skipped only as the first content line at column 0. Anywhere else it becomes an
        // ordinary line and later fails as a key.
        if (body == "---" && indent == 0 && lines.empty()) continue;
        lines.push_back({number, indent, body});
        if (end == text.size()) break;
    }
    return lines;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 takes the two-byte branch:
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Consumes exactly four hex digits of either case and advances i; "00e9" gives 0xE9.
uint32_t read_hex4(std::string_view s, size_t& i, int line) {
    if (i + 4 > s.size()) fail(line, "short \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        char c = s[i++];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= uint32_t(c - 'A' + 10);
        else
            fail(line, "bad \\u escape");
    }
    return v;
}

// Reads one quoted scalar starting at s[i]; leaves i after the closing quote.
std::string read_quoted(std::string_view s, size_t& i, int line) {
    // Callers place s[i] on the opening quote.
    char quote = s[i++];
    std::string out;
    while (true) {
        if (i >= s.size()) fail(line, "unterminated quoted text");
        char c = s[i++];
        // Single-quoted text has no escapes; a doubled quote stands for one quote, so 'it''s'
        // reads as it's.
        if (quote == '\'') {
            if (c != '\'') {
                out += c;
            } else if (i < s.size() && s[i] == '\'') {
                out += '\'';
                ++i;
            } else {
                return out;
            }
            continue;
        }
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) fail(line, "unterminated escape");
        char e = s[i++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = read_hex4(s, i, line);
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') fail(line, "lone surrogate");
                    i += 2;
                    uint32_t low = read_hex4(s, i, line);
                    if (low < 0xDC00 || low >= 0xE000) fail(line, "lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    fail(line, "lone surrogate");
                }
                append_utf8(out, cp);
                break;
            }
            default:
                fail(line, std::string("unknown escape \\") + e);
        }
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

YamlNode make_node(YamlNode::Type type, int line) {
    YamlNode n;
    n.type = type;
    n.line = line;
    return n;
}

YamlNode scalar_node(std::string value, bool quoted, int line) {
    YamlNode n;
    n.type = YamlNode::Type::SCALAR;
    n.scalar = std::move(value);
    n.quoted = quoted;
    n.line = line;
    return n;
}

// Returns NONE for an empty value, so mapping() can look for a nested block on the following
// lines. Plain scalars stay as text, including "yes" or "12"; the quoted flag is what lets a
// caller tell "12" from 12.
YamlNode parse_value(std::string_view v, int line) {
    v = trim(v);
    if (v.empty()) return make_node(YamlNode::Type::NONE, line);
    if (v.front() == '"' || v.front() == '\'') {
        size_t i = 0;
        std::string text = read_quoted(v, i, line);
        if (!trim(v.substr(i)).empty()) fail(line, "text after a quoted value");
        return scalar_node(std::move(text), true, line);
    }
    // Only the empty flow map "{}" is accepted.
    if (v == "{}") return make_node(YamlNode::Type::MAP, line);
    if (v.front() == '{') fail(line, "flow maps are not supported");
    // A flow sequence is one level deep, with quoted or plain items. "[]" gives an empty SEQ, and
    // "[a, 'b']" gives two scalars.
    if (v.front() == '[') {
        YamlNode seq = make_node(YamlNode::Type::SEQ, line);
        size_t i = 1;
        while (true) {
            while (i < v.size() && v[i] == ' ') ++i;
            if (i >= v.size()) fail(line, "unterminated flow sequence");
            // ']' closes the sequence here only before the first item. In "[a,]" the text after
            // the comma is an empty item, which fails as a bad item.
            if (v[i] == ']' && seq.seq.empty()) {
                ++i;
                break;
            }
            if (v[i] == '"' || v[i] == '\'') {
                std::string text = read_quoted(v, i, line);
                seq.seq.push_back(scalar_node(std::move(text), true, line));
            } else {
                size_t end = v.find_first_of(",]", i);
                if (end == std::string_view::npos) fail(line, "unterminated flow sequence");
                std::string_view item = trim(v.substr(i, end - i));
                if (item.empty() || item.front() == '[' || item.front() == '{') fail(line, "bad flow sequence item");
                seq.seq.push_back(scalar_node(std::string(item), false, line));
                i = end;
            }
            while (i < v.size() && v[i] == ' ') ++i;
            if (i < v.size() && v[i] == ',') {
                ++i;
            } else if (i < v.size() && v[i] == ']') {
                ++i;
                break;
            } else {
                fail(line, "bad flow sequence");
            }
        }
        if (!trim(v.substr(i)).empty()) fail(line, "text after a flow sequence");
        return seq;
    }
    if (v.front() == '&' || v.front() == '*' || v.front() == '!' || v.front() == '|' || v.front() == '>')
        fail(line, "anchors, tags and block scalars are not supported");
    return scalar_node(std::string(v), false, line);
}

// Splits "key: value" / "key:" at the colon that ends a plain or quoted key.
bool split_key(std::string_view text, std::string& key, std::string_view& rest, int line) {
    // A quoted key must be followed directly by ':', and then by a space or the end of the line.
    if (text.front() == '"' || text.front() == '\'') {
        size_t i = 0;
        key = read_quoted(text, i, line);
        if (i >= text.size() || text[i] != ':') return false;
        if (i + 1 < text.size() && text[i + 1] != ' ') return false;
        rest = text.substr(i + 1);
        return true;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) {
            key = std::string(trim(text.substr(0, i)));
            rest = text.substr(i + 1);
            return !key.empty();
        }
    }
    return false;
}

// "-1" does not count as a dash item; only "-" alone or "- " followed by text does.
bool is_dash(const std::string& text) { return text == "-" || text.rfind("- ", 0) == 0; }

class Parser {
public:
    explicit Parser(std::vector<Line> lines) : lines_(std::move(lines)) {}

    YamlNode document() {
        if (lines_.empty()) return make_node(YamlNode::Type::MAP, 0);
        YamlNode root = block(lines_[0].indent);
        if (pos_ < lines_.size()) fail(lines_[pos_].number, "unexpected indentation");
        return root;
    }

private:
    YamlNode block(size_t indent) { return is_dash(lines_[pos_].text) ? sequence(indent) : mapping(indent); }

    YamlNode mapping(size_t indent) {
        YamlNode node = make_node(YamlNode::Type::MAP, lines_[pos_].number);
        // The loop stops at the first line with another indentation or a dash. That line is left
        // for the caller, and a deeper stray line ends up at the check in document().
        while (pos_ < lines_.size() && lines_[pos_].indent == indent && !is_dash(lines_[pos_].text)) {
            const Line& l = lines_[pos_];
            std::string key;
            std::string_view rest;
            if (!split_key(l.text, key, rest, l.number)) fail(l.number, "expected \"key: value\"");
            // Duplicate keys in the same map are refused.
            if (node.find(key)) fail(l.number, "repeated key " + key);
            int number = l.number;
            YamlNode value = parse_value(rest, number);
            ++pos_;
            // A key with nothing after its colon takes the deeper block that follows, or a dash
            // list at the key's own indentation. Otherwise its value stays NONE.
            if (value.type == YamlNode::Type::NONE && pos_ < lines_.size()) {
                const Line& next = lines_[pos_];
                // A block sequence may sit at its key's own indentation.
                if (next.indent > indent || (next.indent == indent && is_dash(next.text))) value = block(next.indent);
            }
            // The line number is reset to the key's line, so a nested block reports where its key
            // stands.
            value.line = number;
            node.map.emplace_back(std::move(key), std::move(value));
        }
        return node;
    }

    YamlNode sequence(size_t indent) {
        YamlNode node = make_node(YamlNode::Type::SEQ, lines_[pos_].number);
        while (pos_ < lines_.size() && lines_[pos_].indent == indent && is_dash(lines_[pos_].text)) {
            // The reference is non-const because the "- key: value" case rewrites the line in
            // place.
            Line& l = lines_[pos_];
            size_t skip = 1;
            while (skip < l.text.size() && l.text[skip] == ' ') ++skip;
            std::string rest = l.text.substr(skip);
            // A bare "-" takes the following deeper block as its item; with no such block, the
            // item is NONE.
            if (rest.empty()) {
                ++pos_;
                if (pos_ < lines_.size() && lines_[pos_].indent > indent)
                    node.seq.push_back(block(lines_[pos_].indent));
                else
                    node.seq.push_back(make_node(YamlNode::Type::NONE, l.number));
                continue;
            }
            std::string key;
            std::string_view after;
            // The line is rewritten as if its dash were spaces, and block() parses it again as the
            // first line of a nested block. For example, "  - name: a" has indent 2 and skip 2, so
            // it becomes a map at indent 4 that "    port: 1" then joins. The '[' test sends "[a:
            // b]" to parse_value instead of treating "[a" as a key.
            if (is_dash(rest) || (rest.front() != '[' && split_key(rest, key, after, l.number))) {
                // "- key: value" opens a map whose keys line up with "key".
                l.indent = indent + skip;
                l.text = rest;
                node.seq.push_back(block(l.indent));
            } else {
                // Any other item is a single-line scalar or flow sequence.
                node.seq.push_back(parse_value(rest, l.number));
                ++pos_;
            }
        }
        return node;
    }

    std::vector<Line> lines_;
    size_t pos_ = 0;
};

}  // namespace

// Scans the map linearly in file order and returns the first match, or nullptr when no key
// matches.
const YamlNode* YamlNode::find(std::string_view key) const {
    for (const auto& [k, v] : map)
        if (k == key) return &v;
    return nullptr;
}

// Splits the text into lines and parses them in one call; errors come out as YamlError with the
// line number.
YamlNode parse_yaml(std::string_view text) { return Parser(split_lines(text)).document(); }

}  // namespace lumar::tools
