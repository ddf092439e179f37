// Fernet tokens, the vault file's format: version byte 0x80, 64-bit big-endian time,
// 16-byte IV, AES-128-CBC ciphertext with PKCS#7 padding, HMAC-SHA256 over all of it,
// the whole in URL-safe base64 with padding. Immutable after construction: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/secrets/crypto.hpp"

namespace lumar::secrets {

class Fernet {
public:
    // `key` is the 44-character URL-safe base64 text of 32 random bytes (surrounding
    // blanks allowed). Throws CryptoError when it does not decode to 32 bytes.
    explicit Fernet(std::string_view key);

    // A new random key in its text form.
    static SecretBytes generate_key();

    // A token stamped with `now` (Unix seconds) and a fresh random IV.
    std::string encrypt(std::string_view plaintext, std::int64_t now) const;
    // The same with a given IV, so that published vectors can be reproduced.
    std::string encrypt(std::string_view plaintext, std::int64_t now, std::string_view iv) const;

    // The plaintext of a token; throws InvalidToken. Without a `ttl` the token's age is
    // not looked at (the vault keeps its file for years); with one, a token older than
    // `ttl` seconds or stamped more than a minute after `now` is refused.
    std::string decrypt(std::string_view token, std::optional<std::int64_t> ttl = std::nullopt,
                        std::int64_t now = 0) const;

private:
    SecretBytes signing_;
    SecretBytes encryption_;
};

}  // namespace lumar::secrets
