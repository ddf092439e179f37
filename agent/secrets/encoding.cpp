/*
 * Converts bytes to and from text. Standard and URL-safe base64 share one encoder and one decoding
 * table, base32 uses an uppercase alphabet, and hex output is lowercase. Decoders return
 * std::nullopt rather than throwing when a character falls outside the alphabet or the length or
 * padding is impossible. The base64 decoder accepts both alphabets, even mixed, with or without
 * padding. The base32 encoder writes no '=', while its decoder requires whole groups of eight.
 */
#include "agent/secrets/encoding.hpp"

#include <array>
#include <cstdint>

#include "agent/base/text.hpp"

namespace lumar::secrets {

namespace {

constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view B32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Every three input bytes become a 24-bit value split into four 6-bit indexes, high bits first;
// the reserve is the padded length, so 5 bytes reserve 8.
std::string encode64(std::string_view in, std::string_view alphabet) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "="; the URL-safe
    // variant pads as well.
    std::size_t rest = in.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint8_t(in[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Sextet of each byte for both alphabets; -1 for anything else.
constexpr std::array<signed char, 256> make_table64() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(B64[i])] = static_cast<signed char>(i);
        t[static_cast<unsigned char>(B64URL[i])] = static_cast<signed char>(i);
    }
    return t;
}
constexpr std::array<signed char, 256> TABLE64 = make_table64();

// Accepts only uppercase letters and the digits 2 to 7; lowercase letters and '=' give -1.
int value32(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

}  // namespace

std::string b64encode(std::string_view bytes) { return encode64(bytes, B64); }
std::string b64url_encode(std::string_view bytes) { return encode64(bytes, B64URL); }

std::optional<std::string> b64decode(std::string_view text) {
    std::string_view s = text::trim(text);
    std::size_t pad = 0;
    // At most two '=' are stripped; a third stays in place and then fails the table lookup.
    while (!s.empty() && s.back() == '=' && pad < 2) {
        s.remove_suffix(1);
        ++pad;
    }
    // A single leftover character carries 6 bits, too few for a byte, so a length of 4k+1 is never
    // valid.
    if (s.size() % 4 == 1) return std::nullopt;
    // Padding, when present, must complete a group of four: 3 characters plus one '=' pass, but 2
    // plus one '=' fail.
    if (pad > 0 && (s.size() + pad) % 4 != 0) return std::nullopt;
    // This is an upper bound: 6 characters carry 36 bits, which the loop turns into exactly 4
    // whole bytes.
    std::string out(s.size() * 3 / 4, '\0');
    std::size_t n = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = TABLE64[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // After each byte is emitted at most 7 bits stay pending, so only the low bits of acc
        // matter and older bits shifting off the top are harmless.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    out.resize(n);
    return out;
}

std::string b32encode(std::string_view bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : bytes) {
        acc = (acc << 8) | std::uint8_t(c);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += B32[(acc >> bits) & 31];
        }
    }
    // Leftover bits are shifted left to fill a final 5-bit character: one byte (8 bits) gives one
    // character plus 3 bits padded out to a second.
    if (bits > 0) out += B32[(acc << (5 - bits)) & 31];
    return out;
}

std::optional<std::string> b32decode(std::string_view text) {
    // Unpadded input is accepted only when its length is a multiple of 8.
    if (text.size() % 8 != 0) return std::nullopt;
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    // The only paddings a whole number of bytes can leave in the last group of eight.
    if (pad != 0 && pad != 1 && pad != 3 && pad != 4 && pad != 6) return std::nullopt;
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    // Fewer than 8 leftover bits at the end are dropped: two characters carry 10 bits, which give
    // one byte.
    for (char c : text.substr(0, text.size() - pad)) {
        int v = value32(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Two lowercase digits per byte, high nibble first.
std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        out += DIGITS[std::uint8_t(c) >> 4];
        out += DIGITS[std::uint8_t(c) & 15];
    }
    return out;
}

}  // namespace lumar::secrets
