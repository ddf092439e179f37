#include "agent/base/redact.hpp"

#include <cctype>
#include <mutex>
#include <vector>

#include "agent/base/text.hpp"

namespace lumar::log {

namespace {

std::mutex secrets_mutex;
std::vector<std::string> secrets;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// Shorter text, and text that is all digits and signs (a number, a date, a time) or has
// no digit at all (a word), occurs in log lines by chance: remembering such a "key" (a
// malformed setting) would rewrite timestamps, numbers and words all over the log.
constexpr std::size_t MIN_SECRET = 8;

bool could_be_ordinary_text(std::string_view secret) {
    bool digit = false;
    bool letter = false;
    for (char c : secret) {
        digit = digit || is_digit(c);
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
    }
    return secret.size() < MIN_SECRET || !digit || !letter;
}

// Length of the separator (":" or "%3A"/"%3a") at `i`, or 0.
std::size_t separator_at(std::string_view s, std::size_t i) {
    if (i < s.size() && s[i] == ':') return 1;
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '3' && (s[i + 2] == 'A' || s[i + 2] == 'a')) return 3;
    return 0;
}

// What stands in the log for a remembered secret: the part before its first colon (plain
// or percent-encoded) and ":***". A key without a colon has no public part, so all of it
// is hidden.
std::string masked_form(std::string_view secret) {
    for (std::size_t i = 0; i < secret.size(); ++i) {
        if (separator_at(secret, i)) return std::string(secret.substr(0, i)) + ":***";
    }
    return "***";
}

void replace_remembered(std::string& text) {
    std::lock_guard lock(secrets_mutex);
    for (const auto& secret : secrets) {
        std::string masked = masked_form(secret);
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + masked.size())) {
            text.replace(at, secret.size(), masked);
        }
    }
}

// Masks everything shaped like a bot key: 5 to 12 digits, a colon (plain or encoded),
// then 30 or more key characters. Scans left to right like a regular-expression search,
// so a longer digit run is matched from the point where exactly its last 5..12 digits
// stand before the colon.
std::string mask_key_shapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    std::size_t run_end = 0;  // end of the digit run that contains i, when s[i] is a digit
    while (i < s.size()) {
        if (!is_digit(s[i])) {
            out += s[i++];
            continue;
        }
        if (run_end <= i) {
            run_end = i;
            while (run_end < s.size() && is_digit(s[run_end])) ++run_end;
        }
        std::size_t digits = run_end - i;
        std::size_t sep = separator_at(s, run_end);
        if (digits >= 5 && digits <= 12 && sep) {
            std::size_t key_end = run_end + sep;
            while (key_end < s.size() && is_key_char(s[key_end])) ++key_end;
            if (key_end - (run_end + sep) >= 30) {
                out.append(s.substr(i, digits));
                out += ":***";
                i = key_end;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

}  // namespace

void remember_secret(std::string_view secret) {
    if (could_be_ordinary_text(secret)) return;
    std::lock_guard lock(secrets_mutex);
    // Percent-encoding may come with lower-case hex digits from other encoders.
    std::string encoded = text::percent_encode(secret);
    std::string encoded_lower = encoded;
    for (std::size_t i = 0; i + 2 < encoded_lower.size(); ++i) {
        if (encoded_lower[i] == '%') {
            for (std::size_t k = i + 1; k <= i + 2; ++k) encoded_lower[k] = static_cast<char>(std::tolower(encoded_lower[k]));
        }
    }
    for (std::string form : {std::string(secret), encoded, encoded_lower}) {
        bool known = false;
        for (const auto& s : secrets) known = known || s == form;
        if (!known) secrets.push_back(std::move(form));
    }
}

void forget_secrets() {
    std::lock_guard lock(secrets_mutex);
    secrets.clear();
}

std::string redact(std::string_view text) {
    std::string out(text);
    replace_remembered(out);
    return mask_key_shapes(out);
}

}  // namespace lumar::log
