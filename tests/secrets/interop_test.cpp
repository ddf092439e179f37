// The vault file and the sealed envelope are contracts with other implementations;
// these tests hold ours against Python's cryptography package, written independently
// from the formats' descriptions.
#include <gtest/gtest.h>

#include "agent/base/files.hpp"
#include "agent/secrets/vault.hpp"
#include "tests/secrets/helpers.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::secrets {
namespace {

namespace fs = std::filesystem;
using lumar::testing::TempDir;
using testing::python;
using testing::unhex;

// The sample holds Cyrillic, emoji, a newline, nested objects, an empty list, a float, and
// 9007199254740993, which is 2^53+1 and has no exact double. The round trips must therefore keep
// large integers exact.
const json SAMPLE = json::parse(R"({
  "platforms": {
    "rutube": {"cookies": {"jwt": "j.w.t", "refreshToken": "r", "csrftoken": "c"}, "channel_id": "123"},
    "vk": {"group_id": "хор_прихода", "mode": "dress", "stream_key": "ключ-🔑"}
  },
  "meta": {
    "church_desc": "Храм Святой Троицы — «воскресная служба» 🙏\nстрока 2",
    "helpers": [1, 2, 9007199254740993],
    "helper_names": {"1": "Пётр", "2": "Ёлка"},
    "last_stream": {"targets": ["vk", "rutube"], "links": {"vk": "https://vk.com/video-1_2"}, "made": 1.5e9},
    "cloud_hello": true,
    "announce_off": []
  }
})");

TEST(VaultInterop, VaultWrittenByPythonOpens) {
    TempDir tmp;
    // Python creates the key file with O_EXCL and mode 0600, then writes the Fernet token of UTF-8
    // JSON with ensure_ascii=False into vault.enc. These are the two files Vault reads.
    python(R"(
import json, os, sys
from cryptography.fernet import Fernet
home, doc = sys.argv[1], json.loads(sys.argv[2])
key = Fernet.generate_key()
fd = os.open(os.path.join(home, "key"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, key)
os.close(fd)
token = Fernet(key).encrypt(json.dumps(doc, ensure_ascii=False).encode("utf-8"))
with open(os.path.join(home, "vault.enc"), "wb") as f:
    f.write(token)
)",
           {tmp.path().string(), SAMPLE.dump()});
    Vault vault(tmp.path());
    EXPECT_EQ(vault.read_document(), SAMPLE);
    EXPECT_EQ(vault.get("vk")->at("group_id"), "хор_прихода");
    EXPECT_EQ(vault.get_meta("helper_names")["2"], "Ёлка");
    // Platform names come back in key order.
    EXPECT_EQ(vault.platforms(), (std::vector<std::string>{"rutube", "vk"}));
}

TEST(VaultInterop, VaultWrittenByAgentOpensInPython) {
    TempDir tmp;
    {
        Vault vault(tmp.path());
        vault.write_document(SAMPLE);
    }
    // Python prints the plaintext as hex, so the bytes reach this process unchanged by any console
    // text encoding; unhex restores them.
    std::string plain = unhex(python(R"(
import os, sys
from cryptography.fernet import Fernet
home = sys.argv[1]
key = open(os.path.join(home, "key"), "rb").read()
token = open(os.path.join(home, "vault.enc"), "rb").read()
sys.stdout.write(Fernet(key).decrypt(token).hex())
)",
                                     {tmp.path().string()}));
    EXPECT_EQ(json::parse(plain), SAMPLE);
    // Non-ASCII text is stored as it is, not as \u escapes.
    EXPECT_NE(plain.find("Храм Святой Троицы"), std::string::npos);
    EXPECT_EQ(plain.find("\\u"), std::string::npos);
}

}  // namespace
}  // namespace lumar::secrets
