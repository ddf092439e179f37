// The cryptographic primitives the agent needs, over OpenSSL 3 libcrypto: random bytes,
// SHA-256, HMAC-SHA256, HKDF-SHA256, AES-CBC, AES-GCM, X25519 with raw keys, Ed25519
// verification, and SecretBytes, a key buffer that wipes itself. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::secrets {

// Bytes of key material. The buffer is zeroed when wiped, reassigned or destroyed,
// so a key does not linger in freed memory. Copies are explicit and wiped alike.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::string_view bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    // Zeroes the bytes and leaves the buffer empty.
    void wipe();
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    bool operator==(const SecretBytes& other) const;

private:
    std::vector<unsigned char> bytes_;
};

// Zeroes a string that held key material, then empties it.
void wipe_string(std::string& s);

// Bytes from the operating system's cryptographic random source.
std::string random_bytes(std::size_t size);
SecretBytes random_secret(std::size_t size);

std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Comparison whose time does not depend on where the inputs differ.
bool equal_bytes(std::string_view a, std::string_view b);

// HKDF-SHA256 (RFC 5869). An empty salt means no salt, which HKDF treats alike.
// Throws CryptoError when `length` is 0 or above 255 * 32.
SecretBytes hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length);

// AES-CBC with PKCS#7 padding; the key length (16, 24 or 32) picks AES-128/192/256.
// Decryption throws CryptoError on a bad length or bad padding.
std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plaintext);
std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view ciphertext);

inline constexpr std::size_t GCM_TAG_LEN = 16;

// AES-GCM with a 16-byte tag appended to the ciphertext; the key length picks the
// variant. Decryption throws AuthError when the tag does not match and CryptoError for
// any other invalid input (an empty nonce, a ciphertext shorter than the tag).
std::string aes_gcm_encrypt(std::string_view key, std::string_view iv, std::string_view plaintext,
                            std::string_view aad);
std::string aes_gcm_decrypt(std::string_view key, std::string_view iv, std::string_view ciphertext_and_tag,
                            std::string_view aad);

inline constexpr std::size_t X25519_KEY_LEN = 32;

// X25519 with raw 32-byte keys.
SecretBytes x25519_private_key();
// Throws CryptoError when the private key is not 32 bytes.
std::string x25519_public_key(const SecretBytes& private_key);
// Throws CryptoError for a key of the wrong length and for a low-order peer key, whose
// shared secret would be all zeros and known to anyone.
SecretBytes x25519_shared(const SecretBytes& private_key, std::string_view peer_public_key);

// Ed25519 signature check with a raw 32-byte public key; anything malformed is false.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace lumar::secrets
