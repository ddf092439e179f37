/*
 * Tests for Vault, which keeps per-platform records and a meta section in one encrypted file under
 * a home folder, next to a key file. CountingWriter plugs write and pause hooks into VaultOptions,
 * so tests can count whole-file writes, make chosen attempts fail with a chosen error code, and
 * record retry delays without sleeping. Other tests build the encrypted file by hand with Fernet
 * and the home's key, or open two Vault objects on one folder. Others run threads on one object,
 * fail a write midway, kill a separate writer process, or install a VaultLayer that takes over the
 * platform records.
 */
#include "agent/secrets/vault.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/texts.hpp"
#include "tests/secrets/helpers.hpp"
#include "tests/support/fixtures.hpp"

// Passed to posix_spawn so the child writer gets the same environment as the test.
extern char** environ;

namespace lumar::secrets {
namespace {

namespace fs = std::filesystem;
using lumar::testing::TempDir;

// Counts whole-file writes and can refuse a number of them as another program would.
struct CountingWriter {
    // Counts only attempts that reached files::write_private; refused attempts are not counted.
    int writes = 0;
    // Number of upcoming attempts to fail; each failure decrements it, so refuse = 4 fails four
    // attempts and lets the fifth through.
    int refuse = 0;
    // Error code thrown for a refused attempt; the retry test swaps it for no_space_on_device to
    // show that other codes are not retried.
    std::errc refusal = std::errc::permission_denied;
    // The hooks capture this, so the CountingWriter must outlive every Vault built from these
    // options.
    VaultOptions options() {
        VaultOptions o;
        o.write_file = [this](const fs::path& p, std::string_view data) {
            if (refuse > 0) {
                --refuse;
                throw fs::filesystem_error("replace file", p, std::make_error_code(refusal));
            }
            ++writes;
            files::write_private(p, data);
        };
        // Records the requested delay in milliseconds instead of sleeping, so backoff tests run at
        // once and can compare the exact sequence.
        o.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d.count()); };
        return o;
    }
    // One entry per pause the vault asked for; tests clear it between phases.
    std::vector<long> pauses;
};

// Opening a Vault creates the home, its missing parent and the key with private modes, but writes
// no vault file until the first change.
TEST(Vault, FreshHomeIsPrivateAndEmptyUntilFirstWrite) {
    TempDir tmp;
    fs::path home = tmp / "a" / "home";
    // Under umask 0, the modes checked below can only come from the vault's own calls; the old
    // umask is restored right after construction.
    const mode_t before = ::umask(0);  // even a permissive umask leaves no folder open
    // The optional lets construction happen between the two umask calls while the vault lives on
    // after them.
    std::optional<Vault> opened;
    opened.emplace(home);
    ::umask(before);
    Vault& vault = *opened;
    EXPECT_EQ(lumar::testing::file_mode(home), 0700u);
    EXPECT_EQ(lumar::testing::file_mode(tmp / "a"), 0700u);
    EXPECT_EQ(lumar::testing::file_mode(home / "key"), 0600u);
    EXPECT_EQ(files::read(home / "key")->size(), 44u);
    EXPECT_FALSE(vault.get("vk"));
    EXPECT_TRUE(vault.platforms().empty());
    EXPECT_EQ(vault.get_meta("owner", "nobody"), "nobody");
    EXPECT_TRUE(vault.get_meta("owner").is_null());
    // Reads of a fresh home answer from defaults and create nothing.
    EXPECT_FALSE(fs::exists(vault.file()));
    vault.set_meta("owner", "Отец Иоанн");
    EXPECT_EQ(lumar::testing::file_mode(vault.file()), 0600u);
    // No temporary replacement file is left beside the vault after a successful write.
    EXPECT_FALSE(fs::exists(home / "vault.enc.new"));
    // A second object on the same home reads the value, so it reached the file and the existing
    // key was reused.
    EXPECT_EQ(Vault(home).get_meta("owner"), "Отец Иоанн");
}

// put replaces a record whole: the second put for youtube drops its token. platforms lists names
// sorted, so vk comes before youtube although it was put later.
TEST(Vault, RecordsAreReplacedWholeAndMetaDropsInOneWrite) {
    TempDir tmp;
    CountingWriter w;
    Vault vault(tmp.path(), w.options());
    vault.put("youtube", {{"token", {{"refresh_token", "r"}}}, {"stream_id", "s1"}});
    vault.put("youtube", {{"stream_id", "s2"}});
    EXPECT_EQ(*vault.get("youtube"), json({{"stream_id", "s2"}}));
    vault.put("vk", {{"mode", "key"}});
    EXPECT_EQ(vault.platforms(), (std::vector<std::string>{"vk", "youtube"}));
    vault.drop("vk");
    // Dropping a platform that is already gone is not an error.
    vault.drop("vk");
    EXPECT_EQ(vault.platforms(), (std::vector<std::string>{"youtube"}));

    for (const char* k : {"agent_key", "owner", "owner_id"}) vault.set_meta(k, 1);
    int before = w.writes;
    // Several keys, some of them absent, are removed in exactly one write.
    vault.drop_meta({"agent_key", "gone1", "owner", "gone2", "owner_id"});
    EXPECT_EQ(w.writes, before + 1);
    EXPECT_TRUE(vault.read_document()["meta"].empty());
    // Trace from before: dropping only an absent key writes nothing (+0), the first set of x
    // writes (+1), and setting the same value again writes nothing (+0), giving before + 2.
    vault.drop_meta({"gone1"});
    vault.set_meta("x", 1);
    vault.set_meta("x", 1);
    EXPECT_EQ(w.writes, before + 2);

    // A null is a value: stored, read back as null rather than the default.
    vault.set_meta("x", nullptr);
    // null differs from the stored 1, so it costs a write.
    EXPECT_EQ(w.writes, before + 3);
    EXPECT_TRUE(vault.read_document()["meta"].contains("x"));
    EXPECT_TRUE(Vault(tmp.path()).get_meta("x", "absent").is_null());
}

// With four refusals the pauses double from 50 ms, and the fifth attempt succeeds. With five
// refusals the vault gives up after four pauses and throws, and the cached value stays "v".
TEST(Vault, RefusedReplaceIsRetriedWithGrowingPauses) {
    TempDir tmp;
    CountingWriter w;
    Vault vault(tmp.path(), w.options());
    w.refuse = 4;
    vault.set_meta("k", "v");
    EXPECT_EQ(w.pauses, (std::vector<long>{50, 100, 200, 400}));
    EXPECT_EQ(Vault(tmp.path()).get_meta("k"), "v");

    w.refuse = 5;
    w.pauses.clear();
    EXPECT_THROW(vault.set_meta("k", "w"), fs::filesystem_error);
    EXPECT_EQ(w.pauses.size(), 4u);
    EXPECT_EQ(vault.get_meta("k"), "v");

    // Only a refusal is retried; a full disk fails at once.
    w.refuse = 1;
    w.refusal = std::errc::no_space_on_device;
    w.pauses.clear();
    EXPECT_THROW(vault.set_meta("k", "w"), fs::filesystem_error);
    EXPECT_TRUE(w.pauses.empty());
}

// Only vault.enc is copied, so opening "two" makes a new key. Decrypting then fails with a
// VaultError of fixed text and kind.
TEST(Vault, VaultWithoutItsKeyFailsWithTheFixedText) {
    TempDir tmp;
    // Constructing "one" also creates its key, which stays behind.
    Vault(tmp / "one").set_meta("agent_key", "secret-agent-key");
    fs::create_directories(tmp / "two");
    fs::copy_file(tmp / "one" / "vault.enc", tmp / "two" / "vault.enc");
    Vault copied(tmp / "two");
    EXPECT_TRUE(fs::exists(tmp / "two" / "key"));
    try {
        copied.get_meta("agent_key");
        FAIL() << "opened with a foreign key";
    } catch (const VaultError& e) {
        EXPECT_STREQ(e.what(), texts::VAULT_UNDECRYPTABLE);
        EXPECT_EQ(e.kind(), "VaultError");
    }
}

TEST(Vault, UnreadableKeyFileIsAVaultError) {
    TempDir tmp;
    // A directory in the key's place and, below, a five-byte key file both make the constructor
    // throw.
    fs::create_directories(tmp / "key");  // a folder where the key file should be
    EXPECT_THROW(Vault{tmp.path()}, VaultError);
    TempDir other;
    files::write_private(other / "key", "short");
    EXPECT_THROW(Vault{other.path()}, VaultError);
}

// Decrypted text that is not JSON must not reach an error text: it holds the secrets.
TEST(Vault, DecryptedGarbageFailsWithAFixedText) {
    TempDir tmp;
    Vault vault(tmp.path());
    // Built from the home's key, so the test can write files that the vault can decrypt.
    Fernet f(*files::read(tmp / "key"));
    // One plaintext is cut-off JSON and the other is a valid array rather than an object; both
    // must raise ParseError without echoing the marker.
    for (const char* plain : {"{\"meta\": {\"agent_key\": \"SECRET-123\"", "[\"SECRET-123\"]"}) {
        files::write_private(vault.file(), f.encrypt(plain, 1));
        try {
            vault.get_meta("agent_key");
            FAIL();
        } catch (const lumar::json::ParseError& e) {
            EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
        }
    }
}

// A file holding only meta reads as having no platforms, and read_document adds platforms as an
// empty object.
TEST(Vault, DocumentFromAnotherWriterMissingSectionsReadsAsEmpty) {
    TempDir tmp;
    Vault vault(tmp.path());
    Fernet f(*files::read(tmp / "key"));
    files::write_private(vault.file(), f.encrypt(R"({"meta": {"owner_id": 5}})", 1));
    EXPECT_TRUE(vault.platforms().empty());
    EXPECT_EQ(vault.get_meta("owner_id"), 5);
    EXPECT_TRUE(vault.read_document()["platforms"].is_object());
}

// The cache must never hide a change made through another vault object or process.
TEST(Vault, CachedDocumentFollowsTheFile) {
    // Each of the 38 changes made through b is checked through a at once, so a stale cache would
    // fail on any round.
    TempDir tmp;
    Vault a(tmp.path());
    Vault b(tmp.path());
    a.set_meta("n", 1);
    EXPECT_EQ(b.get_meta("n"), 1);
    for (int i = 2; i < 40; ++i) {
        b.set_meta("n", i);
        ASSERT_EQ(a.get_meta("n"), i);
    }
    // Removing the file makes a's next read come back null; the cache does not outlive the file.
    fs::remove(a.file());
    EXPECT_TRUE(a.get_meta("n").is_null());
}

// Eight threads each bump their own key and a shared key ten times through update_meta. The shared
// key must reach 80, so no read-modify-write is lost between threads.
TEST(Vault, EightThreadsUpdatingMetaLoseNoWrite) {
    TempDir tmp;
    Vault vault(tmp.path());
    constexpr int THREADS = 8, ROUNDS = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                // The callback sees null for an absent key, so the first bump yields 1.
                vault.update_meta("k" + std::to_string(t), [](const json& v) { return v.is_null() ? 1 : v.get<int>() + 1; });
                vault.update_meta("shared", [](const json& v) { return v.is_null() ? 1 : v.get<int>() + 1; });
            }
        });
    }
    for (auto& th : threads) th.join();
    Vault fresh(tmp.path());
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(fresh.get_meta("k" + std::to_string(t)), ROUNDS);
    EXPECT_EQ(fresh.get_meta("shared"), THREADS * ROUNDS);
    // Returning null removes the key; update_meta hands back the new value, and the later read
    // falls back to the default.
    EXPECT_TRUE(fresh.update_meta("shared", [](const json&) { return json(); }).is_null());
    EXPECT_TRUE(fresh.get_meta("shared", "absent") == "absent");
}

// A write cut short at each of its steps leaves the old vault or the new one.
TEST(Vault, InterruptedWriteKeepsAWholeVault) {
    // The crash points are: half the data in the .new file, the whole .new file but no rename, and
    // the new data already at the final path.
    enum Step { PartialTemp, WholeTempNotRenamed, RenamedNotSynced };
    for (Step step : {PartialTemp, WholeTempNotRenamed, RenamedNotSynced}) {
        TempDir tmp;
        bool crash = false;
        VaultOptions o;
        o.write_file = [&](const fs::path& p, std::string_view data) {
            // Before crash is set, writes go straight through, so the "old" value lands normally.
            if (!crash) return files::write_private(p, data);
            fs::path tmp_file = p;
            tmp_file += ".new";
            switch (step) {
                case PartialTemp: files::write_private(tmp_file, data.substr(0, data.size() / 2)); break;
                case WholeTempNotRenamed: files::write_private(tmp_file, data); break;
                // Only this step puts the new bytes at the final path, so only this step reopens
                // as "new".
                case RenamedNotSynced: files::write_private(p, data); break;
            }
            throw std::runtime_error("power cut");
        };
        {
            // Scoped so the object is destroyed before the reopen, and the check reads the file
            // rather than a cache.
            Vault vault(tmp.path(), o);
            vault.set_meta("v", "old");
            crash = true;
            EXPECT_THROW(vault.set_meta("v", "new"), std::runtime_error);
        }
        std::string seen = Vault(tmp.path()).get_meta("v");
        EXPECT_EQ(seen, step == RenamedNotSynced ? "new" : "old") << step;
        Vault(tmp.path()).set_meta("v", "after");  // a stale .new is simply replaced
        EXPECT_EQ(Vault(tmp.path()).get_meta("v"), "after");
    }
}

// Six rounds run vault_writer, wait for some of its output lines, then SIGKILL it. The vault must
// still decrypt to one whole document.
TEST(Vault, KilledWriterLeavesAWholeVault) {
    TempDir tmp;
    fs::path writer = lumar::testing::built_program("vault_writer");
    for (int round = 0; round < 6; ++round) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string prog = writer.string(), home = tmp.path().string();
        char* argv[] = {prog.data(), home.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Let it finish a few writes, then kill it wherever it is.
        std::string seen;
        char buf[256];
        int lines = 0;
        // Round r waits for 3 + 7r lines, for example 38 in round 5. A read of zero or less means
        // the writer exited and ends the wait.
        while (lines < 3 + round * 7) {
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
        }
        // The extra 0 to 1500 µs moves the kill to a different point within a write in each round.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        // At least three writes have finished, so a vault file exists to check.
        ASSERT_GE(lines, 3);
        Vault vault(tmp.path());
        json doc = vault.read_document();
        std::string payload = doc["platforms"]["rutube"]["cookies"]["jwt"];
        // A line is printed only after its write returns, so the stored counter is at least the
        // number of lines read.
        EXPECT_GE(doc["meta"]["counter"].get<long>(), lines);
        // The payload length matches the check written with it, so the file holds one write and
        // not parts of two.
        EXPECT_EQ(payload.size(), doc["meta"]["check"].get<std::size_t>());
    }
}

// get always answers one fixed record and logs the call. put always throws VaultLocked. drop only
// logs. platforms and names both answer only vk.
struct FakeLayer : VaultLayer {
    std::vector<std::string> calls;
    std::optional<json> get(std::string_view name) override {
        calls.push_back("get " + std::string(name));
        return json{{"group_id", "1"}};
    }
    void put(std::string_view name, const json&) override { throw VaultLocked(texts::LOCKED); }
    void drop(std::string_view name) override { calls.push_back("drop " + std::string(name)); }
    std::vector<std::string> platforms() override { return {"vk"}; }
    bool locked() override { return true; }
    std::vector<std::string> names() override { return {"vk"}; }
};

// With a layer set, platform calls go to it while meta still goes to the file, and the layer's log
// shows no meta call.
TEST(Vault, LayerAnswersForPlatformsButNeverForMeta) {
    TempDir tmp;
    Vault vault(tmp.path());
    vault.put("youtube", {{"stream_id", "s"}});
    FakeLayer layer;
    vault.set_layer(&layer);
    EXPECT_EQ(*vault.get("youtube"), json({{"group_id", "1"}}));
    EXPECT_THROW(vault.put("vk", {{"stream_key", "k"}}), VaultLocked);
    vault.drop("youtube");
    EXPECT_EQ(vault.platforms(), std::vector<std::string>{"vk"});
    vault.set_meta("owner", 1);
    EXPECT_EQ(vault.get_meta("owner"), 1);
    EXPECT_EQ(layer.calls, (std::vector<std::string>{"get youtube", "drop youtube"}));
    vault.set_layer(nullptr);
    // youtube is back because the earlier drop went to the layer and never touched the file.
    EXPECT_EQ(vault.platforms(), std::vector<std::string>{"youtube"});
}

}  // namespace
}  // namespace lumar::secrets
