// The phone lock's pure rules: the recovery code shown on the phone and typed back on
// the computer, the key from the lock page, and when an opened lock closes again.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/secrets/crypto.hpp"

namespace lumar::secrets::lock {

inline constexpr int VERSION = 1;
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t IV_LEN = 12;
inline constexpr std::string_view AAD_CHECK = "lumar-lock-v1/check";
inline constexpr std::string_view AAD_BOX = "lumar-lock-v1/box";
// The same 16 ASCII bytes in every installation.
inline constexpr std::string_view CHECK_TEXT = "lumar-lock-check";
inline constexpr std::int64_t OPEN_FOR = 21600;
inline constexpr std::int64_t AFTER_STREAM = 1800;
inline constexpr std::int64_t AFTER_STREAM_LATE = 120;
inline constexpr std::int64_t TICK = 20;
inline constexpr std::string_view GOOGLE_FILE = "yt_client_secret.json";
inline constexpr std::string_view OBS_META = "obs_key";
inline constexpr std::string_view BROWSER_DIR = "rutube-login";

// K in RFC 4648 base32 without padding, in 13 groups of four joined by "-".
std::string recovery_code(const SecretBytes& key);

// K from a typed recovery code: blanks, "-", "_" and "." dropped, case ignored, Cyrillic
// look-alike letters and the digits 0, 1, 8 read as the base32 letters they resemble.
// Throws LockError "код не читается" or "код не той длины".
SecretBytes parse_recovery(std::string_view text);

// K from the lock page's envelope field: 32 bytes of base64; else LockError "ключ не читается".
SecretBytes key_from_page(std::string_view text);

// Whether an opened lock should close now (wall-clock Unix seconds).
bool should_close(std::int64_t now, std::int64_t opened_at, bool live, std::optional<std::int64_t> ended_at);

// When it will close by itself, for words to people.
std::int64_t closes_at(std::int64_t opened_at, std::optional<std::int64_t> ended_at);

}  // namespace lumar::secrets::lock
