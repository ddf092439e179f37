/*
 * Builds and checks Fernet tokens. The constructor splits a decoded 32-byte key into a 16-byte
 * HMAC key and a 16-byte AES key. encrypt lays down the version, timestamp and IV, appends the CBC
 * ciphertext, signs everything written so far and base64-encodes the result. decrypt works through
 * format, age, MAC and then decryption in that order, so nothing is decrypted before its MAC has
 * matched.
 */
#include "agent/secrets/fernet.hpp"

#include "agent/secrets/encoding.hpp"
#include "agent/secrets/errors.hpp"

namespace lumar::secrets {

namespace {

constexpr unsigned char VERSION = 0x80;
// Version byte plus 8-byte stamp plus 16-byte IV: 25 bytes.
constexpr std::size_t HEADER = 1 + 8 + 16;
constexpr std::size_t MAC_LEN = 32;
constexpr std::int64_t MAX_CLOCK_SKEW = 60;

}  // namespace

Fernet::Fernet(std::string_view key) {
    // Undecodable text becomes an empty string, so it fails the same 32-byte check as a key of the
    // wrong length.
    std::string raw = b64decode(key).value_or(std::string());
    SecretBytes whole(raw);
    wipe_string(raw);
    if (whole.size() != 32) throw CryptoError("Fernet key must be 32 bytes of URL-safe base64");
    // The first 16 bytes are the signing key and the last 16 the AES-128 key.
    signing_ = SecretBytes(whole.view().substr(0, 16));
    encryption_ = SecretBytes(whole.view().substr(16));
}

SecretBytes Fernet::generate_key() {
    SecretBytes raw = random_secret(32);
    // The key leaves as its 44-character URL-safe text, and the plain copy is wiped once it is
    // held in SecretBytes.
    std::string text = b64url_encode(raw.view());
    SecretBytes out(text);
    wipe_string(text);
    return out;
}

std::string Fernet::encrypt(std::string_view plaintext, std::int64_t now) const {
    return encrypt(plaintext, now, random_bytes(16));
}

std::string Fernet::encrypt(std::string_view plaintext, std::int64_t now, std::string_view iv) const {
    std::string token;
    // The reserve covers the header, the plaintext, at most one extra 16-byte padding block and
    // the 32-byte MAC.
    token.reserve(HEADER + plaintext.size() + 16 + MAC_LEN);
    token += static_cast<char>(VERSION);
    auto stamp = static_cast<std::uint64_t>(now);
    // The stamp is written big-endian, most significant byte first. For example, now = 256 gives
    // the bytes 00 00 00 00 00 00 01 00.
    for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((stamp >> shift) & 0xFF);
    token += iv;
    token += aes_cbc_encrypt(encryption_.view(), iv, plaintext);
    // The MAC covers version, stamp, IV and ciphertext, which is the whole token so far, and is
    // appended to it.
    token += hmac_sha256(signing_.view(), token);
    return b64url_encode(token);
}

std::string Fernet::decrypt(std::string_view token, std::optional<std::int64_t> ttl, std::int64_t now) const {
    auto raw = b64decode(token);
    // The minimum length is 25 header bytes, one 16-byte block and the 32-byte MAC: 73 bytes in
    // all.
    if (!raw || raw->size() < HEADER + 16 + MAC_LEN || static_cast<unsigned char>((*raw)[0]) != VERSION)
        throw InvalidToken("malformed token");
    std::uint64_t stamp = 0;
    for (std::size_t i = 1; i <= 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>((*raw)[i]);
    // Age is checked only when a ttl is given. With stamp 1000 and ttl 60, now = 1061 is expired
    // while 1060 passes, and now = 939 is refused as from the future because 939 + 60 < 1000.
    if (ttl) {
        auto at = static_cast<std::int64_t>(stamp);
        if (at + *ttl < now) throw InvalidToken("token expired");
        if (now + MAX_CLOCK_SKEW < at) throw InvalidToken("token from the future");
    }
    std::string_view all(*raw);
    std::string_view signed_part = all.substr(0, all.size() - MAC_LEN);
    // The MAC is recomputed over all but the last 32 bytes and compared with equal_bytes before
    // any decryption.
    if (!equal_bytes(hmac_sha256(signing_.view(), signed_part), all.substr(signed_part.size())))
        throw InvalidToken("token MAC mismatch");
    // The IV sits at bytes 9 to 24, after the version and the stamp.
    std::string_view ciphertext = signed_part.substr(HEADER);
    if (ciphertext.size() % 16 != 0) throw InvalidToken("token length");
    try {
        return aes_cbc_decrypt(encryption_.view(), signed_part.substr(9, 16), ciphertext);
    } catch (const CryptoError&) {
        // A padding failure that follows a matching MAC is still reported only as InvalidToken.
        throw InvalidToken("token padding");
    }
}

}  // namespace lumar::secrets
