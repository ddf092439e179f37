// Sealed input envelopes: values a person typed on the service's page, encrypted in the
// browser to this computer's X25519 key (HKDF-SHA256, AES-256-GCM with the input code
// as associated data). Pure functions, any thread; every failure is a SealError whose
// text is fixed and never holds the envelope or a decrypted value.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/secrets/crypto.hpp"

namespace lumar::secrets::seal {

inline constexpr std::string_view INFO = "jizqb-euqe-j2";
inline constexpr int VERSION = 1;
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t IV_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::size_t FP_LEN = 6;
inline constexpr std::size_t MAX_CT = 65536;
inline constexpr std::array<std::string_view, 4> KINDS = {"vk_key", "rutube_manual", "google_app", "rtmp_out"};

// A new key pair: {"priv": ..., "pub": ...}, raw 32-byte X25519 keys in standard base64.
nlohmann::json make_pair();

// The first six lower-case hex characters of SHA-256 of the raw public key; for
// people's eyes only. Throws SealError when the key is not 32 bytes of base64.
std::string fingerprint(std::string_view public_key);

// Whether two base64 public keys are the same 32 bytes; anything undecodable is false.
bool same_key(std::string_view a, std::string_view b);

// The AES key from an X25519 shared secret.
SecretBytes derive_key(const SecretBytes& shared_secret);

// The plaintext of an envelope given as a JSON object or as a JSON string holding its
// text. Throws SealError.
std::string open_box(std::string_view private_key, const nlohmann::json& envelope, std::string_view input_code);

// The text members of a plaintext JSON object, or {"value": the whole text} for
// anything else. Never fails.
std::map<std::string, std::string> parse_fields(std::string_view plaintext);

// Lenient base64 reading, optionally of an exact length. Throws SealError.
std::string decode(std::string_view text, std::optional<std::size_t> length = std::nullopt);
// Standard base64 with padding.
std::string encode(std::string_view bytes);

}  // namespace lumar::secrets::seal
