/*
 * Opens sealed input envelopes and supplies the base64 and key helpers around them. open_box
 * accepts an envelope as a JSON object or as JSON text and checks its version. It then decodes
 * epk, iv and ct through field and decode, checking lengths where one is fixed, and derives the
 * AES key from the X25519 shared secret via derive_key. Finally it decrypts with the input code as
 * associated data and turns crypto failures into SealError texts. parse_fields then splits the
 * plaintext into named text values.
 */
#include "agent/secrets/envelope.hpp"

#include "agent/base/json.hpp"
#include "agent/base/utf8.hpp"
#include "agent/secrets/encoding.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/texts.hpp"

namespace lumar::secrets::seal {

using nlohmann::json;

namespace {

// A missing or non-string member gets the same unreadable text as bad base64, so the error does
// not reveal which case occurred.
std::string field(const json& envelope, const char* name, std::optional<std::size_t> length) {
    auto it = envelope.find(name);
    if (it == envelope.end() || !it->is_string()) throw SealError(texts::SEAL_FIELD_UNREADABLE);
    return decode(it->get_ref<const std::string&>(), length);
}

}  // namespace

// b64decode does the lenient reading, and the length check comes after it. For example, an epk
// that decodes to 31 bytes throws SEAL_FIELD_LENGTH, and those bytes are wiped first because they
// may be key material.
std::string decode(std::string_view text, std::optional<std::size_t> length) {
    auto bytes = b64decode(text);
    if (!bytes) throw SealError(texts::SEAL_FIELD_UNREADABLE);
    if (length && bytes->size() != *length) {
        wipe_string(*bytes);
        throw SealError(texts::SEAL_FIELD_LENGTH);
    }
    return std::move(*bytes);
}

std::string encode(std::string_view bytes) { return b64encode(bytes); }

json make_pair() {
    SecretBytes priv = x25519_private_key();
    return json{{"priv", encode(priv.view())}, {"pub", encode(x25519_public_key(priv))}};
}

std::string fingerprint(std::string_view public_key) {
    // Decoding with KEY_LEN makes a malformed key throw instead of fingerprinting arbitrary bytes.
    // The hex digest has 64 characters, and only the first FP_LEN (6) are kept.
    return hex(sha256(decode(public_key, KEY_LEN))).substr(0, FP_LEN);
}

bool same_key(std::string_view a, std::string_view b) {
    auto ka = b64decode(a), kb = b64decode(b);
    // Both texts must decode to exactly KEY_LEN bytes. Because b64decode trims blanks, accepts
    // either alphabet and makes padding optional, two texts that differ only in those respects
    // still compare equal.
    return ka && kb && ka->size() == KEY_LEN && kb->size() == KEY_LEN && equal_bytes(*ka, *kb);
}

SecretBytes derive_key(const SecretBytes& shared_secret) {
    // The page's side passes an empty salt; HKDF treats an absent salt the same way.
    return hkdf_sha256(shared_secret.view(), {}, INFO, KEY_LEN);
}

std::string open_box(std::string_view private_key, const json& envelope, std::string_view input_code) {
    // JSON text is parsed and handed back to open_box. If the parsed value is itself a string, the
    // call repeats until an object or another kind is reached.
    if (envelope.is_string()) {
        auto parsed = lumar::json::try_parse(envelope.get_ref<const std::string&>());
        if (!parsed) throw SealError(texts::SEAL_UNREADABLE);
        return open_box(private_key, *parsed, input_code);
    }
    if (!envelope.is_object()) throw SealError(texts::SEAL_UNKNOWN_KIND);
    auto v = envelope.find("v");
    // v must be a number equal to VERSION. A missing v or a string "1" counts as an unknown kind
    // rather than as unreadable.
    if (v == envelope.end() || !v->is_number() || *v != VERSION) throw SealError(texts::SEAL_UNKNOWN_KIND);
    std::string epk = field(envelope, "epk", KEY_LEN);
    std::string iv = field(envelope, "iv", IV_LEN);
    std::string ct = field(envelope, "ct", std::nullopt);
    // ct carries the ciphertext followed by the 16-byte tag, so anything shorter than TAG_LEN
    // cannot be valid. MAX_CT caps the accepted size at 65536 bytes.
    if (ct.size() < TAG_LEN || ct.size() > MAX_CT) throw SealError(texts::SEAL_LENGTH);
    // The private key is decoded only after every envelope check has passed. Its raw copy goes
    // into SecretBytes and the plain string is wiped at once.
    std::string raw_private = decode(private_key, KEY_LEN);
    SecretBytes own(raw_private);
    wipe_string(raw_private);
    try {
        SecretBytes key = derive_key(x25519_shared(own, epk));
        return aes_gcm_decrypt(key.view(), iv, ct, input_code);
    } catch (const AuthError&) {
        // AuthError derives from CryptoError, so it is caught first. A tag mismatch means the
        // envelope was sealed to another key or with another input code.
        throw SealError(texts::SEAL_NOT_FOR_US);
    } catch (const CryptoError&) {
        throw SealError(texts::SEAL_INVALID);
    }
}

std::map<std::string, std::string> parse_fields(std::string_view plaintext) {
    std::string_view body = plaintext;
    // A leading UTF-8 byte order mark is dropped before the text is repaired and parsed as JSON.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    std::string text = utf8::repair(body);
    std::map<std::string, std::string> fields;
    auto parsed = lumar::json::try_parse(text);
    // Only string members are kept, so an object without strings gives an empty map. Any
    // non-object text, including a JSON array or number, becomes the single "value" field.
    if (parsed && parsed->is_object()) {
        for (const auto& [name, value] : parsed->items())
            if (value.is_string()) fields[name] = value.get<std::string>();
        return fields;
    }
    fields["value"] = std::move(text);
    return fields;
}

}  // namespace lumar::secrets::seal
