/*
 * Tests the sealed envelope: text encrypted for this computer's X25519 public key with an
 * ephemeral key, AES-GCM, and a short code as the associated data. seal_for builds envelopes from
 * the agent's own primitives to probe edge cases. Python and a headless Chromium seal
 * independently, and seal::open_box must open what they produce. Every way of failing is mapped to
 * one fixed message from texts, which failure_of captures. Further tests cover parse_fields,
 * fingerprint and same_key.
 */
#include "agent/secrets/envelope.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/secrets/encoding.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/texts.hpp"
#include "tests/secrets/helpers.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::secrets {
namespace {

using nlohmann::json;

// The page's half, built from our primitives for the edge cases; the independent
// implementations below prove that it matches what real pages do.
json seal_for(const std::string& public_key, std::string_view plaintext, std::string_view code) {
    // A fresh ephemeral key per envelope; its public half travels in "epk" so the recipient can
    // derive the same secret.
    SecretBytes eph = x25519_private_key();
    SecretBytes key = seal::derive_key(x25519_shared(eph, *b64decode(public_key)));
    std::string iv = random_bytes(seal::IV_LEN);
    // The code is passed as the AES-GCM associated data. It is not encrypted, but opening with any
    // other code fails authentication.
    return {{"v", 1}, {"epk", seal::encode(x25519_public_key(eph))}, {"iv", seal::encode(iv)},
            {"ct", seal::encode(aes_gcm_encrypt(key.view(), iv, plaintext, code))}};
}

// Turns standard base64 into the unpadded URL-safe form: it stops at the first '=' and maps '+' to
// '-' and '/' to '_'. For example, "+/8=" becomes "-_8".
std::string url_form(const std::string& standard) {
    std::string out;
    for (char c : standard) {
        if (c == '=') break;
        out += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

// Returns the SealError message, or "opened" if fn returned normally. Other exception types are
// not caught and fail the test.
std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SealError& e) {
        return e.what();
    }
    return "opened";
}

// Non-ASCII text exercises UTF-8 as the AAD/plaintext bytes. The numeric "port" shows parse_fields
// dropping non-text members.
const char* PLAIN = R"({"rtmp_url": "rtmp://live.example/app", "key": "ключ-секрет", "port": 1935})";

TEST(Envelope, OpensInStandardAndUrlSafeForms) {
    json pair = seal::make_pair();
    json env = seal_for(pair["pub"], PLAIN, "C0DE");
    EXPECT_EQ(seal::open_box(pair["priv"].get<std::string>(), env, "C0DE"), PLAIN);
    json url = env;
    for (const char* f : {"epk", "iv", "ct"}) url[f] = url_form(env[f]);
    // The envelope is passed as a JSON string holding its text, so open_box must accept both an
    // object and serialized text.
    EXPECT_EQ(seal::open_box(pair["priv"].get<std::string>(), json(url.dump()), "C0DE"), PLAIN);
}

TEST(Envelope, EveryFailureHasItsFixedText) {
    json pair = seal::make_pair(), other = seal::make_pair();
    std::string priv = pair["priv"];
    json good = seal_for(pair["pub"], PLAIN, "C0DE");
    auto with = [&](const char* member, json value) {
        json env = good;
        env[member] = std::move(value);
        return env;
    };
    struct Case {
        const char* what;
        json envelope;
        const char* code;
        const char* text;
    } cases[] = {
        {"another code", good, "C0DF", texts::SEAL_NOT_FOR_US},
        {"another computer", seal_for(other["pub"], PLAIN, "C0DE"), "C0DE", texts::SEAL_NOT_FOR_US},
        {"flipped tag", with("ct", seal::encode(*b64decode(good["ct"].get<std::string>()) + "x")), "C0DE", texts::SEAL_NOT_FOR_US},
        {"15-byte ct", with("ct", seal::encode(std::string(15, 'c'))), "C0DE", texts::SEAL_LENGTH},
        {"oversized ct", with("ct", seal::encode(std::string(seal::MAX_CT + 1, 'c'))), "C0DE", texts::SEAL_LENGTH},
        {"31-byte epk", with("epk", seal::encode(std::string(31, 'e'))), "C0DE", texts::SEAL_FIELD_LENGTH},
        {"11-byte iv", with("iv", seal::encode(std::string(11, 'i'))), "C0DE", texts::SEAL_FIELD_LENGTH},
        {"v as text", with("v", "1"), "C0DE", texts::SEAL_UNKNOWN_KIND},
        {"v 2", with("v", 2), "C0DE", texts::SEAL_UNKNOWN_KIND},
        {"a list", json::array({1}), "C0DE", texts::SEAL_UNKNOWN_KIND},
        {"not JSON", json("{\"v\": 1, \"ct\": \"SECRET"), "C0DE", texts::SEAL_UNREADABLE},
        {"iv missing", json{{"v", 1}, {"epk", good["epk"]}, {"ct", good["ct"]}}, "C0DE", texts::SEAL_FIELD_UNREADABLE},
        {"bad base64", with("iv", "a!b"), "C0DE", texts::SEAL_FIELD_UNREADABLE},
        {"number field", with("ct", 5), "C0DE", texts::SEAL_FIELD_UNREADABLE},
        {"low-order epk", with("epk", seal::encode(std::string(32, '\0'))), "C0DE", texts::SEAL_INVALID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { seal::open_box(priv, c.envelope, c.code); }), c.text) << c.what;
    }
    // A private key that decodes to the wrong length fails with the field-length text, the same as
    // a short epk or iv.
    EXPECT_EQ(failure_of([&] { seal::open_box("c2hvcnQ=", good, "C0DE"); }), texts::SEAL_FIELD_LENGTH);
}

TEST(Envelope, FieldsKeepOnlyTextMembers) {
    using Fields = std::map<std::string, std::string>;
    // Only string members survive, so "port" is gone. Non-ASCII values come through unchanged.
    EXPECT_EQ(seal::parse_fields(PLAIN), (Fields{{"rtmp_url", "rtmp://live.example/app"}, {"key", "ключ-секрет"}}));
    // JSON that is not an object is kept whole under the single key "value".
    EXPECT_EQ(seal::parse_fields("[1, 2]"), (Fields{{"value", "[1, 2]"}}));
    // A leading UTF-8 byte-order mark is skipped before parsing.
    EXPECT_EQ(seal::parse_fields("\xEF\xBB\xBF{\"a\": \"b\"}"), (Fields{{"a", "b"}}));
    // Text that is not JSON is also kept as "value", with an invalid byte replaced by U+FFFD (EF
    // BF BD).
    EXPECT_EQ(seal::parse_fields("ключ \xFF"), (Fields{{"value", "ключ \xEF\xBF\xBD"}}));
    EXPECT_EQ(seal::parse_fields(""), (Fields{{"value", ""}}));
}

TEST(Envelope, FingerprintAndKeyComparison) {
    std::string zeros = seal::encode(std::string(32, '\0'));
    // SHA-256 of 32 zero bytes begins 66687aad.
    EXPECT_EQ(seal::fingerprint(zeros), "66687a");
    json pair = seal::make_pair();
    std::string pub = pair["pub"];
    std::string fp = seal::fingerprint(pub);
    // Fingerprints are taken over decoded bytes, so the standard and URL-safe forms of one key
    // agree.
    EXPECT_EQ(fp, seal::fingerprint(url_form(pub)));
    EXPECT_EQ(fp.size(), 6u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_THROW(seal::fingerprint("c2hvcnQ="), SealError);
    EXPECT_TRUE(seal::same_key(pub, url_form(pub)));
    EXPECT_FALSE(seal::same_key(pub, zeros));
    // same_key compares decoded keys. Text that does not decode to a 32-byte key is never equal,
    // even to an identical string.
    EXPECT_FALSE(seal::same_key("c2hvcnQ=", "c2hvcnQ="));
    EXPECT_FALSE(seal::same_key("%%", "%%"));
    EXPECT_EQ(b64decode(pair["priv"].get<std::string>())->size(), 32u);
}

// An independent sealer written from the format's description with Python's cryptography.
TEST(EnvelopeInterop, PythonSealedEnvelopeOpens) {
    json pair = seal::make_pair();
    // The script repeats the derivation: HKDF-SHA256 with an empty salt and a fixed info text,
    // then AES-GCM with a 12-byte IV and the code as AAD. A change to seal::derive_key's
    // parameters breaks this test.
    const char* script = R"(
import base64, json, os, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
pub = X25519PublicKey.from_public_bytes(base64.b64decode(sys.argv[1]))
code, plain, form = sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4]
eph = X25519PrivateKey.generate()
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=b"", info=b"jizqb-euqe-j2").derive(eph.exchange(pub))
iv = os.urandom(12)
ct = AESGCM(key).encrypt(iv, plain, code)
epk = eph.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
if form == "url":
    enc = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
else:
    enc = lambda b: base64.b64encode(b).decode()
print(json.dumps({"v": 1, "epk": enc(epk), "iv": enc(iv), "ct": enc(ct)}))
)";
    // Both base64 forms are sealed by Python, the URL-safe one unpadded, and the non-ASCII code is
    // sent as UTF-8 AAD.
    for (const char* form : {"standard", "url"}) {
        std::string env = testing::python(script, {pair["pub"], "Код-7", PLAIN, form});
        EXPECT_EQ(seal::open_box(pair["priv"].get<std::string>(), json(env), "Код-7"), PLAIN) << form;
        EXPECT_EQ(failure_of([&] { seal::open_box(pair["priv"].get<std::string>(), json(env), "Код-8"); }),
                  texts::SEAL_NOT_FOR_US);
    }
}

// A real browser seals through WebCrypto exactly as the service's page does.
TEST(EnvelopeInterop, ChromiumSealedEnvelopeOpens) {
    lumar::testing::TempDir tmp;
    json pair = seal::make_pair();
    // The constants are inserted through json dump, so quotes and Unicode become valid JavaScript
    // literals.
    std::string page = R"(<html><body><pre id="out">pending</pre><script>
const PUB = )" + json(pair["pub"]).dump() + R"(;
const CODE = "AbC-123";
const PLAIN = )" + json(PLAIN).dump() + R"(;
const b64 = u8 => btoa(String.fromCharCode(...u8));
const unb64 = s => Uint8Array.from(atob(s), c => c.charCodeAt(0));
const utf8 = s => new TextEncoder().encode(s);
(async () => {
  try {
    const peer = await crypto.subtle.importKey("raw", unb64(PUB), {name: "X25519"}, false, []);
    const eph = await crypto.subtle.generateKey({name: "X25519"}, true, ["deriveBits"]);
    const bits = await crypto.subtle.deriveBits({name: "X25519", public: peer}, eph.privateKey, 256);
    const hk = await crypto.subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
    const key = await crypto.subtle.deriveKey(
      {name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: utf8("jizqb-euqe-j2")},
      hk, {name: "AES-GCM", length: 256}, false, ["encrypt"]);
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const ct = new Uint8Array(await crypto.subtle.encrypt(
      {name: "AES-GCM", iv, additionalData: utf8(CODE)}, key, utf8(PLAIN)));
    const epk = new Uint8Array(await crypto.subtle.exportKey("raw", eph.publicKey));
    document.getElementById("out").textContent = JSON.stringify({v: 1, epk: b64(epk), iv: b64(iv), ct: b64(ct)});
  } catch (e) {
    document.getElementById("out").textContent = "error " + e;
  }
})();
</script></body></html>)";
    std::ofstream(tmp / "seal.html") << page;
    // --dump-dom prints the page after the virtual time budget lets the async sealing finish. The
    // profile goes into the temporary directory, and 90 s bounds the whole run.
    std::string dom = testing::run_program(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + (tmp / "profile").string(), "--virtual-time-budget=10000", "--dump-dom",
         "file://" + (tmp / "seal.html").string()},
        std::chrono::seconds(90));
    const std::string open_tag = "<pre id=\"out\">";
    auto from = dom.find(open_tag);
    ASSERT_NE(from, std::string::npos) << dom;
    from += open_tag.size();
    // The result is the text between the pre tag and its closing tag. The page writes "error ..."
    // there on failure, which the next check stops on.
    std::string env = dom.substr(from, dom.find("</pre>", from) - from);
    ASSERT_EQ(env.rfind("{", 0), 0u) << env;
    EXPECT_EQ(seal::open_box(pair["priv"].get<std::string>(), json(env), "AbC-123"), PLAIN);
    EXPECT_EQ(failure_of([&] { seal::open_box(pair["priv"].get<std::string>(), json(env), "AbC-124"); }),
              texts::SEAL_NOT_FOR_US);
    json other = seal::make_pair();
    // A different private key must also be refused with the same text as a wrong code.
    EXPECT_EQ(failure_of([&] { seal::open_box(other["priv"].get<std::string>(), json(env), "AbC-123"); }),
              texts::SEAL_NOT_FOR_US);
}

}  // namespace
}  // namespace lumar::secrets
