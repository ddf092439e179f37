/*
 * Wraps OpenSSL libcrypto behind functions that take and return byte strings. OpenSSL failures
 * become CryptoError exceptions, AuthError for an AES-GCM tag mismatch, or a false result from
 * ed25519_verify. Local helpers choose the AES variant from the key length, guard the int lengths
 * OpenSSL takes, and hold OpenSSL objects in unique_ptr aliases so they are freed on every return
 * or throw. Keys and derived secrets come back as SecretBytes, which zeroes itself; ciphertexts,
 * digests and public keys come back as std::string. Decrypted plaintext is cleansed before a
 * decryption failure is thrown.
 */
#include "agent/secrets/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

#include "agent/secrets/errors.hpp"

namespace lumar::secrets {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Views the string's chars as the unsigned byte pointer OpenSSL takes, without copying, so the
// view must outlive the call.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL takes these lengths as int, and a size above INT_MAX would wrap negative in the cast, so
// it throws instead (a 3 GiB buffer, for instance).
int as_int(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw CryptoError("input too long");
    return static_cast<int>(n);
}

// Each cipher call gets a fresh context owned by a unique_ptr, so it is freed on both return and
// throw.
CipherCtx new_cipher() {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) throw CryptoError("cipher context");
    return ctx;
}

// Key length alone selects the AES variant; any other length, such as a 20-byte key, throws before
// a context is created.
const EVP_CIPHER* cbc_for(std::size_t key_len) {
    switch (key_len) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: throw CryptoError("AES key length");
    }
}

// Same mapping as cbc_for, for the GCM ciphers.
const EVP_CIPHER* gcm_for(std::size_t key_len) {
    switch (key_len) {
        case 16: return EVP_aes_128_gcm();
        case 24: return EVP_aes_192_gcm();
        case 32: return EVP_aes_256_gcm();
        default: throw CryptoError("AES key length");
    }
}

// Shared body of both CBC directions: the last EVP_CipherInit_ex argument chooses encrypt (1) or
// decrypt (0), and PKCS#7 padding is OpenSSL's default.
std::string run_cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in) {
    const EVP_CIPHER* cipher = cbc_for(key.size());
    // CBC takes a 16-byte IV, the AES block size, whatever the key length.
    if (iv.size() != 16) throw CryptoError("AES-CBC IV length");
    auto ctx = new_cipher();
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        throw CryptoError("AES-CBC init");
    // Leaves room for one extra block, because encryption pads to the next block boundary (a full
    // block when already aligned): 20 bytes become 32 and 32 become 48. Decryption never writes
    // more than its input.
    std::string out(in.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &n, bytes(in), as_int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) != 1) {
        // Bad padding is detected only in Final, after Update has already written blocks, so the
        // partial plaintext is zeroed before the throw.
        OPENSSL_cleanse(out.data(), out.size());
        throw CryptoError("AES-CBC data or padding");
    }
    // n + tail is what was actually written; decrypting 48 bytes that end in a full padding block
    // leaves 32.
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Builds an X25519 or Ed25519 key from raw bytes. A null PKey means OpenSSL rejected them, and
// each caller checks for that.
PKey raw_key(int type, bool is_private, std::string_view key) {
    EVP_PKEY* k = is_private ? EVP_PKEY_new_raw_private_key(type, nullptr, bytes(key), key.size())
                             : EVP_PKEY_new_raw_public_key(type, nullptr, bytes(key), key.size());
    return PKey(k, EVP_PKEY_free);
}

}  // namespace

// Zero-filled to the requested size, so callers can write through data() directly.
SecretBytes::SecretBytes(std::size_t size) : bytes_(size, 0) {}
SecretBytes::SecretBytes(std::string_view b) : bytes_(b.begin(), b.end()) {}
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
// The source is cleared explicitly so it reports empty instead of being left in an unspecified
// moved-from state.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

// The old key is zeroed before the copy so none of it survives, even if the new value is shorter.
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

// Same wipe-then-replace order as copy assignment, and the source ends empty.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

// clear() destroys elements without touching their bytes, so they are cleansed first;
// shrink_to_fit then asks the vector to release its storage.
void SecretBytes::wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
}

// Constant-time comparison; buffers of different sizes compare unequal.
bool SecretBytes::operator==(const SecretBytes& other) const { return equal_bytes(view(), other.view()); }

// clear() keeps the capacity, so the zeroed buffer stays with the string for reuse.
void wipe_string(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// A size of 0 skips RAND_bytes and returns an empty string.
std::string random_bytes(std::size_t size) {
    std::string out(size, '\0');
    if (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), as_int(size)) != 1)
        throw CryptoError("random source failed");
    return out;
}

// Same as random_bytes, but the result lives in SecretBytes and is wiped when dropped.
SecretBytes random_secret(std::size_t size) {
    SecretBytes out(size);
    if (size > 0 && RAND_bytes(out.data(), as_int(size)) != 1) throw CryptoError("random source failed");
    return out;
}

// Returns the raw 32-byte digest, not hex text.
std::string sha256(std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
                   nullptr) != 1)
        throw CryptoError("SHA-256 failed");
    return out;
}

// HMAC signals failure with a null pointer rather than a status code, hence the negation; it takes
// the key length as an int.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), as_int(key.size()), bytes(data), data.size(),
              reinterpret_cast<unsigned char*>(out.data()), &len))
        throw CryptoError("HMAC-SHA256 failed");
    return out;
}

// CRYPTO_memcmp's time depends only on the length. The size check runs first, so the lengths
// themselves are not hidden.
bool equal_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Uses OpenSSL's fetched HKDF in its default extract-then-expand mode; 255 * 32 = 8160 bytes is
// the most HKDF-SHA256 can expand to.
SecretBytes hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length) {
    if (length == 0 || length > 255 * 32) throw CryptoError("HKDF output length");
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) throw CryptoError("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) throw CryptoError("HKDF context");
    // A writable array, since the utf8 param constructor takes char*; length 0 lets OpenSSL
    // measure the string.
    char digest[] = "SHA256";
    // Five slots: digest, key, optional salt, optional info and the end marker.
    OSSL_PARAM params[5];
    std::size_t i = 0;
    params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    // OpenSSL wants a non-null pointer even for empty input.
    static unsigned char empty = 0;
    auto* ikm_ptr = ikm.empty() ? &empty : const_cast<unsigned char*>(bytes(ikm));
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm_ptr, ikm.size());
    // Empty salt and info are omitted rather than passed as zero-length parameters.
    if (!salt.empty())
        params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytes(salt)),
                                                        salt.size());
    if (!info.empty())
        params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytes(info)),
                                                        info.size());
    params[i] = OSSL_PARAM_construct_end();
    // Derived straight into SecretBytes so the key never sits in a plain string.
    SecretBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), length, params) != 1) throw CryptoError("HKDF failed");
    return out;
}

// Accepts plaintext of any length; an empty plaintext yields one 16-byte padding block.
std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plaintext) {
    return run_cbc(true, key, iv, plaintext);
}

std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view ciphertext) {
    // Only a positive multiple of 16 can be CBC ciphertext, so a 20-byte input throws before
    // OpenSSL is called.
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) throw CryptoError("AES-CBC data length");
    return run_cbc(false, key, iv, ciphertext);
}

std::string aes_gcm_encrypt(std::string_view key, std::string_view iv, std::string_view plaintext,
                            std::string_view aad) {
    // Setup is split into three calls (cipher, then nonce length via ctrl, then key and nonce)
    // because a nonce length other than the default 12 must be set before the nonce is supplied.
    const EVP_CIPHER* cipher = gcm_for(key.size());
    if (iv.empty()) throw CryptoError("AES-GCM nonce length");
    auto ctx = new_cipher();
    int n = 0;
    if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, as_int(iv.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1)
        throw CryptoError("AES-GCM init");
    // AAD goes in with a null output pointer before any plaintext; the tag covers it, but it is
    // neither encrypted nor returned.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), as_int(aad.size())) != 1)
        throw CryptoError("AES-GCM associated data");
    // GCM does not pad, so the ciphertext is as long as the plaintext and is followed by the
    // 16-byte tag: 10 bytes give 26.
    std::string out(plaintext.size() + GCM_TAG_LEN, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int tail = 0;
    // The tag can be read only after Final, and it is written directly after the ciphertext.
    if (EVP_EncryptUpdate(ctx.get(), dst, &n, bytes(plaintext), as_int(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_LEN, dst + plaintext.size()) != 1)
        throw CryptoError("AES-GCM encrypt");
    return out;
}

std::string aes_gcm_decrypt(std::string_view key, std::string_view iv, std::string_view ciphertext_and_tag,
                            std::string_view aad) {
    const EVP_CIPHER* cipher = gcm_for(key.size());
    if (iv.empty()) throw CryptoError("AES-GCM nonce length");
    if (ciphertext_and_tag.size() < GCM_TAG_LEN) throw CryptoError("AES-GCM data length");
    // The last 16 bytes are the tag. A 16-byte input leaves an empty body, which decrypts to an
    // empty string if the tag matches.
    std::string_view body = ciphertext_and_tag.substr(0, ciphertext_and_tag.size() - GCM_TAG_LEN);
    // Copied into a string because the SET_TAG ctrl takes a non-const pointer.
    std::string tag(ciphertext_and_tag.substr(body.size()));
    auto ctx = new_cipher();
    int n = 0;
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, as_int(iv.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1)
        throw CryptoError("AES-GCM init");
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), as_int(aad.size())) != 1)
        throw CryptoError("AES-GCM associated data");
    // Plaintext is written here before the tag is checked, which happens only in Final.
    std::string out(body.size(), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptUpdate(ctx.get(), dst, &n, bytes(body), as_int(body.size())) != 1)
        throw CryptoError("AES-GCM decrypt");
    int tail = 0;
    // A wrong tag fails in Final. The unauthenticated plaintext is zeroed, and AuthError rather
    // than CryptoError lets callers tell tampering apart from bad arguments.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_LEN, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + n, &tail) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        throw AuthError("AES-GCM tag mismatch");
    }
    return out;
}

// The key is generated inside OpenSSL and its 32 raw bytes are exported into SecretBytes; the
// EVP_PKEY is freed on return.
SecretBytes x25519_private_key() {
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw CryptoError("X25519 key generation");
    PKey key(raw, EVP_PKEY_free);
    SecretBytes out(X25519_KEY_LEN);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), out.data(), &len) != 1 || len != X25519_KEY_LEN)
        throw CryptoError("X25519 key generation");
    return out;
}

// Recomputes the public key from the private bytes on each call; the result is public, so it is
// returned as a plain string.
std::string x25519_public_key(const SecretBytes& private_key) {
    if (private_key.size() != X25519_KEY_LEN) throw CryptoError("X25519 private key length");
    PKey key = raw_key(EVP_PKEY_X25519, true, private_key.view());
    if (!key) throw CryptoError("X25519 private key");
    std::string out(X25519_KEY_LEN, '\0');
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1)
        throw CryptoError("X25519 public key");
    return out;
}

// Both keys must be exactly 32 bytes before OpenSSL sees them.
SecretBytes x25519_shared(const SecretBytes& private_key, std::string_view peer_public_key) {
    if (private_key.size() != X25519_KEY_LEN || peer_public_key.size() != X25519_KEY_LEN)
        throw CryptoError("X25519 key length");
    PKey own = raw_key(EVP_PKEY_X25519, true, private_key.view());
    PKey peer = raw_key(EVP_PKEY_X25519, false, peer_public_key);
    if (!own || !peer) throw CryptoError("X25519 key");
    PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
    SecretBytes out(X25519_KEY_LEN);
    std::size_t len = out.size();
    // OpenSSL refuses a peer key whose shared secret is all zeros (a low-order point).
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != X25519_KEY_LEN)
        throw CryptoError("X25519 peer key refused");
    return out;
}

// Returns false rather than throwing for every failure, so a malformed key or signature counts as
// a failed check.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    PKey key = raw_key(EVP_PKEY_ED25519, false, public_key);
    if (!key) return false;
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so no digest is named and the one-shot EVP_DigestVerify is
    // used instead of Update and Final.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

}  // namespace lumar::secrets
