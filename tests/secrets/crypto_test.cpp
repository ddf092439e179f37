/*
 * Checks the crypto primitives, the Fernet class and the base64/base32 codecs against published
 * vector files and fixed tables. Each Wycheproof test walks testGroups and then tests: valid cases
 * must reproduce the published output, and invalid ones must throw CryptoError or return false.
 * Counters at the end of some loops make the test fail if a filter matched far fewer cases than
 * expected. The Fernet tests fix the IV and the clock, so each token is reproduced byte for byte.
 */
#include "agent/secrets/crypto.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "agent/secrets/encoding.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/fernet.hpp"
#include "tests/secrets/helpers.hpp"

namespace lumar::secrets {
namespace {

using testing::load_vectors;
using testing::unhex;

// Labels each failing expectation with the vector's tcId, so a failure points at one case in the
// JSON file.
std::string id_of(const nlohmann::json& t) { return "tcId " + std::to_string(t["tcId"].get<int>()); }

TEST(Wycheproof, AesGcmAllKeySizes) {
    auto file = load_vectors("wycheproof/aes_gcm_test.json");
    int checked = 0;
    for (const auto& group : file["testGroups"]) {
        // Only groups with 128-bit tags run, because the expected sealed text is built as
        // ciphertext followed by the whole tag.
        if (group["tagSize"] != 128) continue;
        for (const auto& t : group["tests"]) {
            std::string key = unhex(t["key"].get<std::string>()), iv = unhex(t["iv"].get<std::string>());
            std::string aad = unhex(t["aad"].get<std::string>()), msg = unhex(t["msg"].get<std::string>());
            // The functions under test produce and consume ciphertext with its tag appended, so
            // each vector's two hex fields are joined into one string.
            std::string sealed = unhex(t["ct"].get<std::string>()) + unhex(t["tag"].get<std::string>());
            ++checked;
            if (iv.size() > 256) {
                // OpenSSL takes GCM nonces of at most 256 bytes; ours are 12.
                EXPECT_THROW(aes_gcm_encrypt(key, iv, msg, aad), CryptoError) << id_of(t);
            } else if (t["result"] == "valid") {
                // A valid case must round-trip both ways: encryption gives exactly ct+tag, and
                // decryption of that gives back msg.
                EXPECT_EQ(aes_gcm_encrypt(key, iv, msg, aad), sealed) << id_of(t);
                EXPECT_EQ(aes_gcm_decrypt(key, iv, sealed, aad), msg) << id_of(t);
            } else {
                EXPECT_THROW(aes_gcm_decrypt(key, iv, sealed, aad), CryptoError) << id_of(t);
            }
        }
    }
    // This fails the test if the tag-size filter or the file left too few cases, so a silently
    // empty loop cannot pass.
    EXPECT_GT(checked, 250);
}

TEST(Wycheproof, AesCbcPkcs7) {
    auto file = load_vectors("wycheproof/aes_cbc_pkcs5_test.json");
    for (const auto& group : file["testGroups"]) {
        for (const auto& t : group["tests"]) {
            std::string key = unhex(t["key"].get<std::string>()), iv = unhex(t["iv"].get<std::string>());
            std::string msg = unhex(t["msg"].get<std::string>()), ct = unhex(t["ct"].get<std::string>());
            if (t["result"] == "valid") {
                EXPECT_EQ(aes_cbc_encrypt(key, iv, msg), ct) << id_of(t);
                EXPECT_EQ(aes_cbc_decrypt(key, iv, ct), msg) << id_of(t);
            } else {
                // Invalid CBC cases, such as bad padding, must throw CryptoError rather than
                // return bytes.
                EXPECT_THROW(aes_cbc_decrypt(key, iv, ct), CryptoError) << id_of(t);
            }
        }
    }
}

TEST(Wycheproof, HmacSha256) {
    auto file = load_vectors("wycheproof/hmac_sha256_test.json");
    for (const auto& group : file["testGroups"]) {
        // tagSize is in bits. For example, 128 gives 16 bytes, and only that prefix of the full
        // 32-byte HMAC is compared with the vector's tag.
        std::size_t tag_len = group["tagSize"].get<std::size_t>() / 8;
        for (const auto& t : group["tests"]) {
            std::string mac = hmac_sha256(unhex(t["key"].get<std::string>()), unhex(t["msg"].get<std::string>()));
            // A truncated valid tag must match its prefix, and any altered tag must not, so `same`
            // has to equal the vector's verdict.
            bool same = equal_bytes(mac.substr(0, tag_len), unhex(t["tag"].get<std::string>()));
            EXPECT_EQ(same, t["result"] == "valid") << id_of(t);
        }
    }
}

TEST(Wycheproof, HkdfSha256) {
    auto file = load_vectors("wycheproof/hkdf_sha256_test.json");
    for (const auto& group : file["testGroups"]) {
        for (const auto& t : group["tests"]) {
            std::string ikm = unhex(t["ikm"].get<std::string>()), salt = unhex(t["salt"].get<std::string>());
            std::string info = unhex(t["info"].get<std::string>());
            auto size = t["size"].get<std::size_t>();
            if (t["result"] == "valid") {
                // The derived key is compared as lowercase hex text with the vector's okm string.
                // hex() must therefore emit lowercase for this to hold.
                EXPECT_EQ(hex(hkdf_sha256(ikm, salt, info, size).view()), t["okm"].get<std::string>()) << id_of(t);
            } else {
                EXPECT_THROW(hkdf_sha256(ikm, salt, info, size), CryptoError) << id_of(t);
            }
        }
    }
}

// Every published case either gives the published secret or, for a low-order peer
// key whose secret is all zeros, is refused: such a secret is known to anyone.
TEST(Wycheproof, X25519) {
    auto file = load_vectors("wycheproof/x25519_test.json");
    int refused = 0;
    for (const auto& group : file["testGroups"]) {
        for (const auto& t : group["tests"]) {
            SecretBytes priv(unhex(t["private"].get<std::string>()));
            std::string pub = unhex(t["public"].get<std::string>());
            const auto& flags = t["flags"];
            // The case is picked by the published "ZeroSharedSecret" flag, not by computing the
            // secret here.
            bool zero = std::find(flags.begin(), flags.end(), "ZeroSharedSecret") != flags.end();
            if (zero) {
                EXPECT_THROW(x25519_shared(priv, pub), CryptoError) << id_of(t);
                ++refused;
            } else {
                EXPECT_EQ(hex(x25519_shared(priv, pub).view()), t["shared"].get<std::string>()) << id_of(t);
            }
        }
    }
    // More than 20 refusals proves that the flag name still matches the file; a renamed flag would
    // send every case to the else branch.
    EXPECT_GT(refused, 20);
}

TEST(Wycheproof, Ed25519) {
    auto file = load_vectors("wycheproof/ed25519_test.json");
    for (const auto& group : file["testGroups"]) {
        // Wycheproof gives one public key per group, shared by all of that group's tests.
        std::string pub = unhex(group["publicKey"]["pk"].get<std::string>());
        for (const auto& t : group["tests"]) {
            bool ok = ed25519_verify(pub, unhex(t["msg"].get<std::string>()), unhex(t["sig"].get<std::string>()));
            EXPECT_EQ(ok, t["result"] == "valid") << id_of(t);
        }
    }
}

TEST(X25519, BothSidesAgreeAndKeysHaveRawLength) {
    SecretBytes a = x25519_private_key(), b = x25519_private_key();
    std::string pa = x25519_public_key(a), pb = x25519_public_key(b);
    ASSERT_EQ(pa.size(), 32u);
    // Each side combines its own private key with the other's public key, and both must arrive at
    // the same secret.
    EXPECT_EQ(x25519_shared(a, pb), x25519_shared(b, pa));
    // A 31-byte public key must be refused rather than padded or truncated.
    EXPECT_THROW(x25519_shared(a, pb.substr(1)), CryptoError);
}

TEST(SecretBytes, WipeEmptiesAndCopiesAreIndependent) {
    SecretBytes a(std::string_view("key material"));
    // Copying must duplicate the bytes: after wiping a, b still holds them, and after the move the
    // source is left empty.
    SecretBytes b = a;
    a.wipe();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "key material");
    SecretBytes c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "key material");
}

// Turns a timestamp with a numeric offset into Unix seconds. The layout is fixed: 19 characters of
// date and time, then a sign at index 19, hours at 20 and minutes at 23, so a "Z" suffix is not
// accepted. Example: "1985-10-26T01:20:01-07:00" is read as 01:20:01 UTC by timegm, and the '-'
// sign adds 7*3600 = 25200 s, giving 08:20:01 UTC.
std::int64_t unix_time(const std::string& iso) {
    // "1985-10-26T01:20:01-07:00"
    std::tm tm{};
    strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    std::int64_t t = timegm(&tm);
    // A negative offset means local time is behind UTC, so the offset is added; a positive one is
    // subtracted.
    int sign = iso[19] == '-' ? 1 : -1;
    return t + sign * (std::stoi(iso.substr(20, 2)) * 3600 + std::stoi(iso.substr(23, 2)) * 60);
}

TEST(FernetVectors, GenerateAndVerify) {
    for (const auto& v : load_vectors("fernet/generate.json")) {
        std::string iv;
        // The vector stores the IV as a list of byte values, which are packed into a 16-character
        // string here.
        for (const auto& b : v["iv"]) iv += static_cast<char>(b.get<int>());
        Fernet f(v["secret"].get<std::string>());
        // With both the time and the IV fixed, encryption is deterministic, so the token must
        // match the published one exactly.
        EXPECT_EQ(f.encrypt(v["src"].get<std::string>(), unix_time(v["now"]), iv), v["token"].get<std::string>());
    }
    for (const auto& v : load_vectors("fernet/verify.json")) {
        Fernet f(v["secret"].get<std::string>());
        // Each verify vector must open both with its age limit at its own "now" and with no limit
        // at all.
        EXPECT_EQ(f.decrypt(v["token"].get<std::string>(), v["ttl_sec"].get<std::int64_t>(), unix_time(v["now"])),
                  v["src"].get<std::string>());
        EXPECT_EQ(f.decrypt(v["token"].get<std::string>()), v["src"].get<std::string>());
    }
}

// With an age limit every invalid vector is refused. The vault reads without one: its
// file may be years old and the computer's clock may be wrong, so the two cases that
// are invalid only by their time open there, while every damaged token is still refused.
TEST(FernetVectors, InvalidTokens) {
    for (const auto& v : load_vectors("fernet/invalid.json")) {
        Fernet f(v["secret"].get<std::string>());
        std::string desc = v["desc"];
        std::string token = v["token"];
        EXPECT_THROW(f.decrypt(token, v["ttl_sec"].get<std::int64_t>(), unix_time(v["now"])), InvalidToken) << desc;
        // The time-only cases are chosen by their description text: "expired TTL", or any
        // description that begins with "far-future TS" (rfind at 0 tests for a prefix).
        bool time_only = desc == "expired TTL" || desc.rfind("far-future TS", 0) == 0;
        if (time_only) {
            EXPECT_NO_THROW(f.decrypt(token)) << desc;
        } else {
            EXPECT_THROW(f.decrypt(token), InvalidToken) << desc;
        }
    }
}

TEST(Fernet, KeyMustBeThirtyTwoBytes) {
    // Eight base64 characters carry at most 6 bytes, far short of a key. Text that is not base64
    // at all must fail the same way.
    EXPECT_THROW(Fernet("c2hvcnQ="), CryptoError);
    EXPECT_THROW(Fernet("not base64 at all!"), CryptoError);
    std::string key(Fernet::generate_key().view());
    // 32 bytes encode to 44 base64 characters: 11 groups of 4, with one '=' pad.
    EXPECT_EQ(key.size(), 44u);
    // A trailing newline, as a key file may carry, must be ignored. A token made at time 1 must
    // still open when no age limit is given.
    EXPECT_EQ(Fernet(key + "\n").decrypt(Fernet(key).encrypt("x", 1)), "x");
}

TEST(Encoding, Base64Lenient) {
    struct Case {
        const char* text;
        // nullopt means the text must be refused.
        std::optional<std::string> bytes;
    } cases[] = {
        {"+/8=", std::string("\xfb\xff", 2)},
        {"-_8", std::string("\xfb\xff", 2)},
        {"  -_8=\n", std::string("\xfb\xff", 2)},
        {"", std::string()},
        {"YQ", std::string("a")},
        {"YQ==", std::string("a")},
        {"Y", std::nullopt},
        {"YQ=", std::nullopt},
        {"Y Q==", std::nullopt},
        {"YQ*=", std::nullopt},
        {"YQ===", std::nullopt},
    };
    // The table shows the rules: both alphabets are accepted, padding may be left off, and
    // whitespace at the ends is skipped. A lone character, partial or excess padding, inner spaces
    // and foreign characters are refused.
    for (const auto& c : cases) EXPECT_EQ(b64decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(b64encode("\xfb\xff"), "+/8=");
    // The URL-safe encoder swaps the alphabet but, as the expected "-_8=" shows, keeps padding.
    EXPECT_EQ(b64url_encode("\xfb\xff"), "-_8=");
}

TEST(Encoding, Base32MatchesRfc4648) {
    // RFC 4648 section 10.
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"},
                 {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
    for (const auto& c : cases) {
        std::string enc = b32encode(c.plain);
        EXPECT_EQ(enc, c.encoded);
        // This pads to a multiple of 8. For example, "MZXW6" has 5 characters, so (8-5)%8 = 3 '='
        // are added, giving "MZXW6===".
        std::string padded = enc + std::string((8 - enc.size() % 8) % 8, '=');
        EXPECT_EQ(b32decode(padded), std::string(c.plain)) << padded;
    }
    // Unlike base64, base32 decoding is strict. Padding is required, a padded length that no byte
    // count can give ("MZXW6Y==") is refused, and so is lowercase.
    EXPECT_EQ(b32decode("MZXW6"), std::nullopt);
    EXPECT_EQ(b32decode("MZXW6==="), std::string("foo"));
    EXPECT_EQ(b32decode("MZXW6Y=="), std::nullopt);
    EXPECT_EQ(b32decode("mzxw6==="), std::nullopt);
}

}  // namespace
}  // namespace lumar::secrets
