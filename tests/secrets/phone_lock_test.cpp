/*
 * Exercises PhoneLock, which sits as a layer on a Vault and keeps platform secrets, relay target
 * lists, the Google client file and chosen meta entries sealed under a 32-byte key while only
 * public fields stay readable. LockTest's SetUp writes a plain vault document plus plain relay,
 * Google and browser-profile files under home. Most tests then build one or more Agent objects
 * over the same folders to stand for successive agent starts, so what one Agent leaves on disk is
 * what the next one loads. Agent's injected write_file counts vault writes and can throw before or
 * after a chosen one, which the power-cut and failed-save tests use to check that a switch either
 * completes or leaves the earlier state. Free-standing tests cover recovery-code parsing, the
 * closing rules and file erasure.
 */
#include "agent/secrets/phone_lock.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

#include "agent/base/files.hpp"
#include "agent/secrets/encoding.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/fernet.hpp"
#include "agent/secrets/lock_files.hpp"
#include "agent/secrets/lock_rules.hpp"
#include "agent/secrets/texts.hpp"
#include "agent/secrets/vault.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::secrets {
namespace {

namespace fs = std::filesystem;
using lumar::testing::TempDir;

// Every secret value contains "SECRET", while public fields such as group_id, stream_id and
// channel_id do not, so tests can search the decrypted vault and the captured logs for that one
// substring to prove nothing sealed leaked.
const json PLATFORMS = json::parse(R"({
  "vk": {"stream_key": "VK-SECRET", "rtmp_url": "rtmp://vk", "group_id": "club1"},
  "youtube": {"token": {"refresh_token": "YT-SECRET"}, "stream_id": "s1", "channel_id": "UC1", "channel_title": "Храм"},
  "rutube": {"cookies": {"jwt": "RT-SECRET", "refreshToken": "RT-SECRET-2", "csrftoken": "c"}, "channel_id": "9"},
  "ai": {"api_key": "AI-SECRET"}
})");
// Stored by SetUp as a bare JSON list in manual_targets.json.
const json MANUAL = json::parse(R"([{"name": "Свой", "url": "rtmp://x", "key": "MAN-SECRET", "enabled": true, "kind": "manual"}])");
// Unlike MANUAL, this list is stored wrapped as {"targets": [...]} in targets.json, and
// relay_rows("targets") must hand back the list without the wrapper.
const json TARGETS = json::parse(R"([{"name": "vk", "url": "rtmp://vk", "key": "TGT-SECRET", "enabled": true, "kind": "platform", "at": 1.5}])");
// Compared as a raw string, so the lock must return the Google file's bytes unchanged rather than
// re-serialised JSON.
const std::string GOOGLE = R"({"installed": {"client_secret": "GOOGLE-SECRET"}})";
// Kept in meta under obs_key. After enable it is sealed and gone from meta, while owner_id stays
// plain.
const json OBS = {{"name", "VK"}, {"push", "rtmp://vk/OBS-SECRET"}};

// 32 bytes is the length enable accepts; a 31-byte key is refused. A different fill character
// gives a key of the right length that does not match, as used for the wrong-key test.
SecretBytes test_key(char fill = 'K') { return SecretBytes(std::string(32, fill)); }

// One agent start: a vault, a configuration and the lock over them, counting writes
// and able to cut the power at a chosen vault write.
struct Agent {
    // BeforeWrite throws without touching the disk. AfterWrite throws once the file is already
    // written, standing for a crash between a completed write and whatever step follows it.
    enum class Cut { None, BeforeWrite, AfterWrite };
    // Members initialise in declaration order (writes, vault, config, lock), so lock receives an
    // already built vault and config. The default cut_at of 0 never matches, because writes is
    // incremented before the comparison and so is at least 1.
    Agent(const fs::path& root, const Clock& clock, int cut_at = 0, Cut cut = Cut::None)
        : vault(root / "home", options(cut_at, cut)), config(root / "run"), lock(vault, config, root / "home", clock) {}

    // Example: cut_at 2 with AfterWrite lets write 1 pass, lands write 2 on disk, then throws, so
    // the caller sees the failure after the data is stored.
    VaultOptions options(int cut_at, Cut cut) {
        VaultOptions o;
        // Captures this so the count lives in the Agent and tests can read a.writes before and
        // after an action to prove it wrote nothing.
        o.write_file = [this, cut_at, cut](const fs::path& p, std::string_view data) {
            ++writes;
            if (writes == cut_at && cut == Cut::BeforeWrite) throw std::runtime_error("power cut");
            files::write_private(p, data);
            if (writes == cut_at && cut == Cut::AfterWrite) throw std::runtime_error("power cut");
        };
        return o;
    }

    // Declared before vault so it is already zero when the vault is built with the lambda that
    // increments it.
    int writes = 0;
    Vault vault;
    PlatformConfig config;
    PhoneLock lock;
};

struct LockTest : ::testing::Test {
    TempDir tmp;
    FakeClock clock;
    // The looping tests reassign home to a fresh TempDir's home and call SetUp again, so every
    // helper below follows the folder of the current case.
    fs::path home = tmp / "home";

    // Writes the starting state with a layerless Vault, meaning the lock is off. The
    // rutube-login/Default/Cookies file stands for a browser profile that enabling must erase.
    void SetUp() override {
        Vault vault(home);
        vault.write_document({{"platforms", PLATFORMS}, {"meta", {{"obs_key", OBS}, {"owner_id", 7}}}});
        fs::create_directories(home / "relay");
        files::write_private(home / "relay" / "manual_targets.json", MANUAL.dump());
        files::write_private(home / "relay" / "targets.json", json{{"targets", TARGETS}}.dump());
        files::write_private(home / "yt_client_secret.json", GOOGLE);
        fs::create_directories(home / "rutube-login" / "Default");
        files::write_private(home / "rutube-login" / "Default" / "Cookies", "RT-SECRET");
    }

    // The decrypted file as it lies on disk.
    std::string plaintext() {
        // Reads the vault's own key file and removes only the outer Fernet encryption. Secrets
        // that are still missing from this text are therefore sealed under the lock key and not
        // merely under the vault key.
        return Fernet(*files::read(home / "key")).decrypt(*files::read(home / "vault.enc"));
    }
    json on_disk() { return json::parse(plaintext()); }

    // Checks only the three plain relay and Google files, not the browser profile or the run
    // folder.
    bool plain_files_present() {
        return fs::exists(home / "relay" / "manual_targets.json") && fs::exists(home / "relay" / "targets.json") &&
               fs::exists(home / "yt_client_secret.json");
    }
    // Also requires the run folder's YouTube token and RuTube cookie working files to be absent,
    // since those hold the same secrets.
    bool plain_files_gone() {
        for (const char* f : {"relay/manual_targets.json", "relay/targets.json", "yt_client_secret.json"})
            if (fs::exists(home / f)) return false;
        return !fs::exists(tmp / "run" / "yt_token.json") && !fs::exists(tmp / "run" / "rutube_cookies.json");
    }
};

TEST_F(LockTest, SwitchedOnItHoldsEverySecretUnderTheKey) {
    lumar::testing::LogCapture logs;
    Agent a(tmp.path(), clock);
    // Activating first leaves yt_token.json on disk, so the test proves that enable removes
    // working files it did not create itself.
    a.config.activate(a.vault);
    ASSERT_TRUE(fs::exists(tmp / "run" / "yt_token.json"));
    EXPECT_EQ(a.lock.state(), "off");
    a.lock.enable(test_key(), "abc123");

    EXPECT_EQ(a.lock.state(), "locked");
    EXPECT_EQ(plaintext().find("SECRET"), std::string::npos);
    json doc = on_disk();
    // The shadow keeps only public fields. vk gains mode "key", derived from its stream_key, and
    // ai, which had only a secret, becomes an empty object.
    EXPECT_EQ(doc["platforms"], json::parse(R"({"vk": {"group_id": "club1", "mode": "key"},
        "youtube": {"stream_id": "s1", "channel_id": "UC1", "channel_title": "Храм"},
        "rutube": {"channel_id": "9"}, "ai": {}})"));
    EXPECT_EQ(doc["meta"], json({{"owner_id", 7}}));
    // lock_new is the staging entry written before the switch. After a successful enable it must
    // not remain.
    EXPECT_FALSE(doc.contains("lock_new"));
    EXPECT_EQ(doc["lock"]["v"], 1);
    EXPECT_EQ(doc["lock"]["fp"], "abc123");
    // The lock records the FakeClock's wall time in whole seconds since the epoch.
    EXPECT_EQ(doc["lock"]["at"], std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count());
    EXPECT_TRUE(plain_files_gone());
    EXPECT_FALSE(fs::exists(home / "rutube-login"));
    EXPECT_EQ(a.vault.layer(), &a.lock);
    // A second enable on a lock that is already on is refused.
    EXPECT_THROW(a.lock.enable(test_key(), "abc123"), LockError);

    // Locked: the shadow answers, only public fields may be stored.
    EXPECT_EQ(*a.vault.get("vk"), json({{"group_id", "club1"}, {"mode", "key"}}));
    EXPECT_EQ(a.lock.names(), (std::vector<std::string>{"vk", "youtube", "rutube"}));
    // While locked, a put that carries only public fields is accepted. One with a secret field, a
    // drop, or a sealed file or extra write is refused with VaultLocked.
    a.vault.put("vk", {{"group_id", "123"}, {"mode", "key"}});
    EXPECT_THROW(a.vault.put("vk", {{"group_id", "123"}, {"stream_key", "new"}}), VaultLocked);
    EXPECT_THROW(a.vault.drop("vk"), VaultLocked);
    EXPECT_THROW(a.lock.file_put("yt_client_secret.json", "{}"), VaultLocked);
    EXPECT_THROW(a.lock.extra_put("obs_key", OBS), VaultLocked);
    a.lock.relay_save("manual", json::array());
    EXPECT_EQ(a.lock.relay_rows("manual"), json::array());
    // Activating while locked binds platforms from the shadow. It picks up the group_id stored at
    // 126 and writes no token file.
    EXPECT_EQ(a.config.activate(a.vault), (std::vector<std::string>{"vk", "youtube", "rutube"}));
    EXPECT_EQ(a.config.value(VK_GROUP_ID), "123");
    EXPECT_FALSE(a.config.yt_token_file()->exists());
    EXPECT_EQ(plaintext().find("SECRET"), std::string::npos);
    EXPECT_EQ(logs.text().find("SECRET"), std::string::npos);
}

TEST_F(LockTest, WrongKeyChangesNothingAndTheRightKeyOpens) {
    Agent a(tmp.path(), clock);
    a.lock.enable(test_key(), "fp");
    a.vault.put("vk", {{"group_id", "555"}, {"mode", "key"}});
    // Snapshots the encrypted vault and the write count so the test can show that a wrong key
    // changes neither.
    std::string before = *files::read(home / "vault.enc");
    int writes = a.writes;
    try {
        a.lock.open(test_key('W'));
        FAIL();
    } catch (const WrongKey& e) {
        EXPECT_STREQ(e.what(), texts::LOCK_WRONG_KEY);
    }
    EXPECT_EQ(a.lock.state(), "locked");
    EXPECT_EQ(*files::read(home / "vault.enc"), before);

    a.lock.open(test_key());
    // Opening decrypts into memory only and makes no vault write.
    EXPECT_EQ(a.writes, writes);
    EXPECT_EQ(a.lock.state(), "open");
    json vk = *a.vault.get("vk");
    EXPECT_EQ(vk["stream_key"], "VK-SECRET");
    EXPECT_EQ(vk["group_id"], "555");  // learned while locked, wins
    EXPECT_EQ(*a.vault.get("ai"), json({{"api_key", "AI-SECRET"}}));
    EXPECT_EQ(a.lock.relay_rows("manual"), MANUAL);
    EXPECT_EQ(a.lock.relay_rows("targets"), TARGETS);
    // Only the relay list names the lock knows are accepted. "platforms" is rejected with
    // invalid_argument rather than a LockError.
    EXPECT_THROW(a.lock.relay_save("platforms", json::array()), std::invalid_argument);
    EXPECT_EQ(a.lock.file_get("yt_client_secret.json"), GOOGLE);
    EXPECT_EQ(a.lock.extra_get("obs_key"), OBS);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    // An opened lock stays open until the open time plus lock::OPEN_FOR, counted in seconds.
    EXPECT_EQ(a.lock.until(), now + lock::OPEN_FOR);

    // Open: platform work runs on memory files only.
    EXPECT_EQ(a.config.activate(a.vault), (std::vector<std::string>{"vk", "youtube", "rutube"}));
    // While the lock is open, the RuTube cookie working file exists only in memory, and nothing
    // appears at its disk path in the run folder.
    EXPECT_TRUE(a.config.rutube_cookies_file()->exists());
    EXPECT_FALSE(fs::exists(tmp / "run" / "rutube_cookies.json"));
    EXPECT_EQ(a.writes, writes);  // the same values written back change nothing

    a.lock.close();
    EXPECT_EQ(a.lock.state(), "locked");
    // Closing clears the memory working files and resets until() to 0.
    EXPECT_FALSE(a.config.rutube_cookies_file()->exists());
    EXPECT_EQ(a.lock.until(), 0);
    // Switching off requires the lock to be open, so a locked lock refuses disable.
    EXPECT_THROW(a.lock.disable(), LockError);
}

TEST_F(LockTest, RenewalUnderTheOpenLockIsSealedAtOnce) {
    lumar::testing::LogCapture logs;
    Agent a(tmp.path(), clock);
    a.lock.enable(test_key(), "fp");
    a.lock.open(test_key());
    a.config.activate(a.vault);
    int writes = a.writes;
    auto cookies = a.config.rutube_cookies_file();
    // Writes a .new sibling and replaces the cookie file with it. That single replace is one
    // renewal and costs exactly one sealed vault write.
    auto fresh = cookies->with_suffix(".new");
    fresh->write_text(R"({"jwt": "RT-SECRET-NEW", "refreshToken": "RT-SECRET-3", "csrftoken": "c"})");
    fresh->replace(*cookies);
    EXPECT_EQ(a.writes, writes + 1);
    // Rewriting identical content and writing non-JSON text each add no further vault write.
    cookies->write_text(R"({"jwt": "RT-SECRET-NEW", "refreshToken": "RT-SECRET-3", "csrftoken": "c"})");
    cookies->write_text("not json");
    EXPECT_EQ(a.writes, writes + 1);
    EXPECT_EQ(plaintext().find("SECRET"), std::string::npos);

    // A crash now loses nothing: the next start opens to the renewed pair.
    a.lock.close();
    cookies->write_text(R"({"jwt": "late"})");
    EXPECT_TRUE(logs.contains("вход площадки rutube обновился при запертом замке"));
    EXPECT_EQ(a.writes, writes + 1);
    a.lock.open(test_key());
    // Reopening shows the refresh token sealed at the renewal before closing, not the late write
    // made after it.
    EXPECT_EQ((*a.vault.get("rutube"))["cookies"]["refreshToken"], "RT-SECRET-3");
    EXPECT_EQ(logs.text().find("SECRET"), std::string::npos);
}

TEST_F(LockTest, SwitchedOffEverythingIsPlainAgain) {
    Agent a(tmp.path(), clock);
    a.lock.enable(test_key(), "fp");
    // A public field changed while locked and a secret changed while open must both survive the
    // switch off.
    a.vault.put("vk", {{"group_id", "555"}, {"mode", "key"}});
    a.lock.open(test_key());
    a.vault.put("youtube", {{"token", {{"refresh_token", "YT-SECRET-2"}}}, {"stream_id", "s2"}});
    a.lock.relay_save("manual", json::array());
    a.lock.disable();

    EXPECT_EQ(a.lock.state(), "off");
    EXPECT_EQ(a.vault.layer(), nullptr);
    json doc = on_disk();
    EXPECT_FALSE(doc.contains("lock"));
    EXPECT_EQ(doc["platforms"]["vk"]["stream_key"], "VK-SECRET");
    EXPECT_EQ(doc["platforms"]["vk"]["group_id"], "555");
    EXPECT_EQ(doc["platforms"]["youtube"]["token"]["refresh_token"], "YT-SECRET-2");
    EXPECT_EQ(doc["meta"]["obs_key"], OBS);
    // The manual list was saved empty while open, so switching off leaves no manual_targets.json
    // rather than a file holding an empty list.
    EXPECT_FALSE(fs::exists(home / "relay" / "manual_targets.json"));  // emptied while open
    EXPECT_EQ(json::parse(*files::read(home / "relay" / "targets.json")), json({{"targets", TARGETS}}));
    EXPECT_EQ(*files::read(home / "yt_client_secret.json"), GOOGLE);
    struct stat st {};
    ::stat((home / "yt_client_secret.json").c_str(), &st);
    // Restored plain files are written owner-only, with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    a.config.activate(a.vault);
    EXPECT_TRUE(fs::exists(tmp / "run" / "yt_token.json"));
}

TEST_F(LockTest, ForgetThrowsTheLockedSecretsAway) {
    Agent a(tmp.path(), clock);
    // Off, forgetting would throw the plain platforms away: it is refused.
    try {
        a.lock.forget();
        ADD_FAILURE() << "forgot with the lock off";
    } catch (const LockError& e) {
        EXPECT_STREQ(e.what(), texts::LOCK_OFF);
    }
    // The refused forget leaves every plain platform in place.
    EXPECT_EQ(a.vault.platforms().size(), PLATFORMS.size());
    a.lock.enable(test_key(), "fp");
    a.lock.forget();
    EXPECT_EQ(a.lock.state(), "off");
    EXPECT_EQ(a.vault.layer(), nullptr);
    EXPECT_TRUE(a.vault.platforms().empty());
    // Forgetting drops the sealed platform records but keeps unsealed meta such as owner_id.
    EXPECT_EQ(a.vault.get_meta("owner_id"), 7);
    EXPECT_FALSE(on_disk().contains("lock"));
    // After forget the lock is off, so there is nothing left to open.
    EXPECT_THROW(a.lock.open(test_key()), LockError);
}

// Only a missing relay file is an empty list; one that cannot be read stops the switch
// before anything is written or erased.
TEST_F(LockTest, UnreadableRelayFileRefusesTheSwitch) {
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"a folder in its place", [&] { fs::remove(home / "relay" / "manual_targets.json"); fs::create_directories(home / "relay" / "manual_targets.json"); }},
        {"not JSON", [&] { files::write_private(home / "relay" / "targets.json", "{\"targets\": [MAN"); }},
        {"not a list", [&] { files::write_private(home / "relay" / "manual_targets.json", "{}"); }},
        {"google file unreadable", [&] { fs::remove(home / "yt_client_secret.json"); fs::create_directories(home / "yt_client_secret.json"); }},
    };
    // Each case gets a fresh TempDir and a rerun SetUp, so damage from one case never reaches the
    // next.
    for (const auto& c : cases) {
        TempDir other;
        home = other / "home";
        SetUp();
        c.damage();
        // Snapshot taken after the damage, so the check below shows that enable wrote nothing to
        // the vault.
        std::string before = *files::read(home / "vault.enc");
        Agent a(other.path(), clock);
        try {
            a.lock.enable(test_key(), "fp");
            ADD_FAILURE() << c.what;
        } catch (const LockError& e) {
            EXPECT_STREQ(e.what(), texts::LOCK_FILES_UNREADABLE) << c.what;
        }
        EXPECT_EQ(a.lock.state(), "off") << c.what;
        EXPECT_EQ(*files::read(home / "vault.enc"), before) << c.what;
        // Nothing was erased either: the plain targets file and the browser profile are still
        // there.
        EXPECT_TRUE(fs::exists(home / "relay" / "targets.json")) << c.what;
        EXPECT_TRUE(fs::exists(home / "rutube-login")) << c.what;
    }
}

TEST_F(LockTest, MissingRelayFilesAreEmptyLists) {
    fs::remove_all(home / "relay");
    fs::remove(home / "yt_client_secret.json");
    Agent a(tmp.path(), clock);
    a.lock.enable(test_key(), "fp");
    a.lock.open(test_key());
    // A relay file that is absent when the lock is enabled comes back as an empty list, and an
    // absent Google file comes back as nullopt.
    EXPECT_EQ(a.lock.relay_rows("manual"), json::array());
    EXPECT_EQ(a.lock.file_get("yt_client_secret.json"), std::nullopt);
}

TEST_F(LockTest, KeyOfTheWrongLengthIsRefused) {
    Agent a(tmp.path(), clock);
    // A 31-byte key is refused, and the lock stays off.
    EXPECT_THROW(a.lock.enable(SecretBytes(std::string(31, 'k')), "fp"), LockError);
    EXPECT_EQ(a.lock.state(), "off");
}

// A power cut after each write step of switching on or off leaves, at the next start,
// either the lock off with everything as before or the lock on with everything under K.
TEST_F(LockTest, PowerCutDuringEnable) {
    using Cut = Agent::Cut;
    // The case names tie vault write 1 to the staging layer and write 2 to the switch itself. Only
    // a cut after write 2 leaves the lock on at the next start.
    struct Case {
        const char* what;
        int write;
        Cut cut;
        bool on_after;
    } cases[] = {
        {"before the new layer is written", 1, Cut::BeforeWrite, false},
        {"after the new layer is written", 1, Cut::AfterWrite, false},
        {"before the switch", 2, Cut::BeforeWrite, false},
        {"after the switch", 2, Cut::AfterWrite, true},
    };
    for (const auto& c : cases) {
        TempDir other;
        home = other / "home";
        SetUp();
        {
            // The inner scope destroys this Agent before the next one starts, which is what ending
            // the process would do.
            Agent a(other.path(), clock, c.write, c.cut);
            EXPECT_THROW(a.lock.enable(test_key(), "fp"), std::runtime_error) << c.what;
        }
        Agent next(other.path(), clock);
        // Whatever point the cut hit, the next start leaves no staging entry behind.
        EXPECT_FALSE(on_disk().contains("lock_new")) << c.what;
        EXPECT_EQ(next.lock.on(), c.on_after) << c.what;
        if (c.on_after) {
            EXPECT_TRUE(plain_files_gone()) << c.what;
            EXPECT_EQ(plaintext().find("SECRET"), std::string::npos) << c.what;
            next.lock.open(test_key());
            EXPECT_EQ((*next.vault.get("vk"))["stream_key"], "VK-SECRET") << c.what;
            EXPECT_EQ(next.lock.relay_rows("manual"), MANUAL) << c.what;
        } else {
            EXPECT_TRUE(plain_files_present()) << c.what;
            EXPECT_EQ(on_disk()["platforms"], PLATFORMS) << c.what;
            EXPECT_EQ(on_disk()["meta"]["obs_key"], OBS) << c.what;
        }
    }
}

TEST_F(LockTest, PowerCutDuringDisable) {
    using Cut = Agent::Cut;
    for (Cut cut : {Cut::BeforeWrite, Cut::AfterWrite}) {
        TempDir other;
        home = other / "home";
        SetUp();
        {
            // First start: enable completes and this Agent ends.
            Agent a(other.path(), clock);
            a.lock.enable(test_key(), "fp");
        }
        {
            // Second start: open the lock, then fail disable at its first vault write, either
            // before the write reaches disk or after it.
            Agent a(other.path(), clock, 1, cut);
            a.lock.open(test_key());
            EXPECT_THROW(a.lock.disable(), std::runtime_error);
        }
        Agent next(other.path(), clock);
        if (cut == Cut::BeforeWrite) {
            // The plain files written first are leftovers of a lock that is still on.
            EXPECT_EQ(next.lock.state(), "locked");
            EXPECT_TRUE(plain_files_gone());
            next.lock.open(test_key());
            EXPECT_EQ(next.lock.relay_rows("targets"), TARGETS);
        } else {
            EXPECT_EQ(next.lock.state(), "off");
            EXPECT_TRUE(plain_files_present());
            EXPECT_EQ(on_disk()["platforms"]["rutube"], PLATFORMS["rutube"]);
        }
    }
}

// A save whose vault write fails leaves the open lock's memory as it was, so the next
// save cannot carry a change that was reported as failed.
TEST_F(LockTest, FailedSaveLeavesTheOpenLockAsItWas) {
    {
        // Enabled once. Each case below then opens a fresh Agent over the same folders, whose
        // first vault write throws before reaching disk.
        Agent a(tmp.path(), clock);
        a.lock.enable(test_key(), "fp");
    }
    struct Case {
        const char* what;
        std::function<void(Agent&)> change;
        std::function<bool(Agent&)> as_before;
    } cases[] = {
        {"put", [](Agent& a) { a.lock.put("youtube", {{"stream_id", "s2"}}); },
         [](Agent& a) { return a.lock.get("youtube") == PLATFORMS["youtube"]; }},
        {"drop", [](Agent& a) { a.lock.drop("vk"); }, [](Agent& a) { return a.lock.get("vk").has_value(); }},
        {"relay_save", [](Agent& a) { a.lock.relay_save("manual", json::array()); },
         [](Agent& a) { return a.lock.relay_rows("manual") == MANUAL; }},
        {"file_put", [](Agent& a) { a.lock.file_put("yt_client_secret.json", "{}"); },
         [](Agent& a) { return a.lock.file_get("yt_client_secret.json") == GOOGLE; }},
        {"extra_put", [](Agent& a) { a.lock.extra_put("obs_key", nullptr); },
         [](Agent& a) { return a.lock.extra_get("obs_key") == OBS; }},
        {"renewal", [](Agent& a) { a.config.yt_token_file()->write_text(R"({"refresh_token": "YT-NEW"})"); },
         [](Agent& a) { return (*a.lock.get("youtube"))["token"] == PLATFORMS["youtube"]["token"]; }},
    };
    for (const Case& c : cases) {
        Agent a(tmp.path(), clock, 1, Agent::Cut::BeforeWrite);
        a.lock.open(test_key());
        // Each change in the table needs a vault write, which is the failing write 1, so each one
        // throws runtime_error.
        EXPECT_THROW(c.change(a), std::runtime_error) << c.what;
        EXPECT_EQ(a.lock.state(), "open") << c.what;
        EXPECT_TRUE(c.as_before(a)) << c.what;
        // This is write 2 and succeeds. It saves the open lock's memory, which must not include
        // the change that failed.
        a.lock.extra_put("note", 1);  // the next save goes through without the failed change
        // A fresh start reads only what is on disk, proving the failed change was never stored.
        Agent fresh(tmp.path(), clock);
        fresh.lock.open(test_key());
        EXPECT_TRUE(c.as_before(fresh)) << c.what;
    }
}

// A switch-off that fails keeps the lock on; the plain files it had already written are
// erased at once, not left in the clear until the next start.
TEST_F(LockTest, FailedDisableKeepsTheLockOnAndLeavesNoPlainFile) {
    // Two ways for disable to fail: the vault refuses its first write, or writing the targets file
    // fails because a folder is in the way.
    for (bool vault_refuses : {true, false}) {
        TempDir other;
        home = other / "home";
        SetUp();
        {
            Agent a(other.path(), clock);
            a.lock.enable(test_key(), "fp");
        }
        Agent a(other.path(), clock, vault_refuses ? 1 : 0, Agent::Cut::BeforeWrite);
        // Otherwise the targets file cannot be written: the manual outputs are by then.
        if (!vault_refuses) fs::create_directories(home / "relay" / "targets.json" / "in-the-way");
        a.lock.open(test_key());
        EXPECT_ANY_THROW(a.lock.disable()) << vault_refuses;
        EXPECT_EQ(a.lock.state(), "open") << vault_refuses;
        EXPECT_TRUE(on_disk().contains("lock")) << vault_refuses;
        EXPECT_FALSE(fs::exists(home / "relay" / "manual_targets.json")) << vault_refuses;
        // is_regular_file rather than exists, because in the folder case the folder itself remains
        // at that path.
        EXPECT_FALSE(fs::is_regular_file(home / "relay" / "targets.json")) << vault_refuses;
        EXPECT_FALSE(fs::exists(home / "yt_client_secret.json")) << vault_refuses;
        // No temporary file from the failed targets write is left beside it.
        EXPECT_TRUE(files::temporaries_of(home / "relay" / "targets.json").empty()) << vault_refuses;
    }
}

TEST_F(LockTest, LayerThatDoesNotReadBackIsRemoved) {
    // The disk hands back something else than was written: the switch never happens.
    VaultOptions o;
    int writes = 0;
    o.write_file = [&](const fs::path& p, std::string_view data) {
        ++writes;
        // Only the first vault write, the staged layer, is tampered with: its iv is replaced
        // before the write, so the layer on disk no longer reads back as the one the lock wrote.
        if (writes == 1) {
            Fernet f(*files::read(home / "key"));
            json doc = json::parse(f.decrypt(data));
            doc["lock_new"]["box"]["iv"] = seal::encode(std::string(12, 'x'));
            return files::write_private(p, f.encrypt(doc.dump(), 1));
        }
        files::write_private(p, data);
    };
    Vault vault(home, o);
    PlatformConfig config(tmp / "run");
    PhoneLock lock(vault, config, home, clock);
    try {
        lock.enable(test_key(), "fp");
        FAIL();
    } catch (const LockError& e) {
        // The read-back check fails with LOCK_NOT_VERIFIED, and the lock never switches on.
        EXPECT_STREQ(e.what(), texts::LOCK_NOT_VERIFIED);
    }
    EXPECT_EQ(lock.state(), "off");
    // The unverified staging entry is removed, and the plain data and files are untouched.
    EXPECT_FALSE(on_disk().contains("lock_new"));
    EXPECT_TRUE(plain_files_present());
    EXPECT_EQ(on_disk()["platforms"], PLATFORMS);
}

TEST_F(LockTest, DamagedBoxIsTold) {
    {
        Agent a(tmp.path(), clock);
        a.lock.enable(test_key(), "fp");
    }
    Fernet f(*files::read(home / "key"));
    json doc = on_disk();
    // Replaces the sealed box's ciphertext. Opening with the right key then reports LayerDamaged
    // rather than WrongKey, and the lock stays locked.
    doc["lock"]["box"]["ct"] = seal::encode("0123456789abcdef0123");
    files::write_private(home / "vault.enc", f.encrypt(doc.dump(), 1));
    Agent a(tmp.path(), clock);
    EXPECT_THROW(a.lock.open(test_key()), LayerDamaged);
    EXPECT_EQ(a.lock.state(), "locked");
}

TEST_F(LockTest, RecoveryCodeAsTypedOpensTheLock) {
    SecretBytes key(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f", 32));
    std::string code = lock::recovery_code(key);
    // The code is 52 characters in 13 groups of four, joined by 12 hyphens. 52 base32 characters
    // carry the 32 key bytes without padding.
    ASSERT_EQ(code.size(), 13u * 4 + 12);
    ASSERT_EQ(std::count(code.begin(), code.end(), '-'), 12);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Replaces Latin letters and the digit 3 with the Cyrillic characters listed in LOOK, leaving
    // every other character as it is.
    auto cyrillic = [](const std::string& s) {
        static const std::map<char, std::string> LOOK = {{'A', "а"}, {'B', "В"}, {'E', "е"}, {'K', "к"}, {'M', "М"},
                                                         {'H', "н"}, {'O', "о"}, {'P', "Р"}, {'C', "с"}, {'T', "т"},
                                                         {'X', "Х"}, {'Y', "у"}, {'3', "З"}};
        std::string out;
        for (char c : s) out += LOOK.count(c) ? LOOK.at(c) : std::string(1, c);
        return out;
    };
    std::string no_hyphens = code;
    no_hyphens.erase(std::remove(no_hyphens.begin(), no_hyphens.end(), '-'), no_hyphens.end());
    std::string spaced = code;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    // Variants a person might type: upper or lower case, with or without hyphens, spaces in place
    // of hyphens with surrounding blanks and a newline, and the Cyrillic replacements. All must
    // parse to the same key.
    std::vector<std::string> typed = {code, lower(code), no_hyphens, lower(no_hyphens), cyrillic(code),
                                      "  " + spaced + "\n", lower(cyrillic(no_hyphens))};
    // Ensures the code contains at least one mapped character, so the Cyrillic variants really
    // differ from the code.
    ASSERT_NE(cyrillic(code), code);
    for (const auto& t : typed) EXPECT_EQ(lock::parse_recovery(t), key) << t;

    Agent a(tmp.path(), clock);
    a.lock.enable(key, "fp");
    // The most altered variant, lower-case Cyrillic without hyphens, must still open the lock.
    a.lock.open(lock::parse_recovery(lower(cyrillic(no_hyphens))));
    EXPECT_EQ(a.lock.state(), "open");
}

TEST(LockRules, RecoveryCodeErrorsAndDigitLookAlikes) {
    auto text_of = [](std::string_view typed) -> std::string {
        try {
            lock::parse_recovery(typed);
        } catch (const LockError& e) {
            return e.what();
        }
        return "read";
    };
    // Characters outside the code's alphabet give LOCK_CODE_UNREADABLE. Text that decodes to the
    // wrong number of bytes, including empty text, gives LOCK_CODE_LENGTH.
    EXPECT_EQ(text_of("not base32!"), texts::LOCK_CODE_UNREADABLE);
    EXPECT_EQ(text_of("ЩЩЩЩ"), texts::LOCK_CODE_UNREADABLE);
    EXPECT_EQ(text_of(lock::recovery_code(SecretBytes(std::string(31, 'k')))), texts::LOCK_CODE_LENGTH);
    EXPECT_EQ(text_of(""), texts::LOCK_CODE_LENGTH);
    // O, I and B typed as 0, 1 and 8.
    std::string letters, typed;
    // Builds 52 letters alternating O, I, B, and the same sequence typed as 0, 1, 8. Adding "===="
    // pads to 56 characters, which decodes to 32 bytes: six full blocks of 5 bytes plus 2.
    for (int i = 0; i < 52; ++i) {
        letters += "OIB"[i % 3];
        typed += "018"[i % 3];
    }
    SecretBytes key(*b32decode(letters + "===="));
    EXPECT_EQ(lock::parse_recovery(typed), key);

    // key_from_page accepts seal-encoded text of exactly 32 bytes. 16 bytes, or text that is not
    // encoded, throw LockError.
    EXPECT_EQ(lock::key_from_page(seal::encode(std::string(32, 'k'))), SecretBytes(std::string(32, 'k')));
    EXPECT_THROW(lock::key_from_page(seal::encode(std::string(16, 'k'))), LockError);
    EXPECT_THROW(lock::key_from_page("***"), LockError);
}

TEST(LockRules, WhenAnOpenedLockCloses) {
    // Times are seconds from midnight, with the lock opened at TEN, 10:00.
    const std::int64_t H = 3600, M = 60, TEN = 10 * H;
    struct Case {
        const char* what;
        std::int64_t now;
        bool live;
        std::optional<std::int64_t> ended;
        bool close;
    } cases[] = {
        {"stream 11-12, at 12:29", 12 * H + 29 * M, false, 12 * H, false},
        {"stream 11-12, at 12:30", 12 * H + 30 * M, false, 12 * H, true},
        {"stream from 15:30 live at 16:00", 16 * H, true, std::nullopt, false},
        {"live long past 6 h", 23 * H, true, std::nullopt, false},
        {"stream ended 17:00, at 17:01", 17 * H + M, false, 17 * H, false},
        {"stream ended 17:00, at 17:02", 17 * H + 2 * M, false, 17 * H, true},
        {"no stream, 5:59 open", TEN + 6 * H - 1, false, std::nullopt, false},
        {"no stream, 6 h open", TEN + 6 * H, false, std::nullopt, true},
        {"clock set back an hour", TEN - H, false, std::nullopt, true},
    };
    // As traced: after a stream ending at 12:00 the lock closes at 12:30. It never closes while
    // live, even at 23:00. A stream ending at 17:00, after the 16:00 mark, still keeps it open at
    // 17:01 and closes it at 17:02. With no stream it closes at exactly 16:00. A now earlier than
    // the opening closes it.
    for (const auto& c : cases) EXPECT_EQ(lock::should_close(c.now, TEN, c.live, c.ended), c.close) << c.what;
    // In these cases closes_at gives the earlier of stream end plus 30 minutes and opening plus 6
    // hours, or the 6-hour mark when there is no end.
    EXPECT_EQ(lock::closes_at(TEN, std::nullopt), 16 * H);
    EXPECT_EQ(lock::closes_at(TEN, 12 * H), 12 * H + 30 * M);
    EXPECT_EQ(lock::closes_at(TEN, 17 * H), 16 * H);
}

TEST_F(LockTest, StreamNotesDecideTheClosing) {
    Agent a(tmp.path(), clock);
    a.lock.enable(test_key(), "fp");
    // A stream note while locked is ignored, so after opening live() is still false.
    a.lock.note_stream(true);  // locked: ignored
    a.lock.open(test_key());
    EXPECT_FALSE(a.lock.live());
    a.lock.note_stream(true);
    // Seven hours past the opening, yet not due, because the stream is noted live.
    clock.advance(std::chrono::hours(7));
    EXPECT_FALSE(a.lock.due());
    a.lock.note_stream(false);
    EXPECT_FALSE(a.lock.due());
    // Two minutes after the stream is noted ended, past the 6-hour mark, the lock is due.
    clock.advance(std::chrono::minutes(2));
    EXPECT_TRUE(a.lock.due());
    a.lock.close();
    a.lock.open(test_key());
    // Moving the wall clock to before the opening makes the lock due at once.
    clock.set_wall(clock.wall() - std::chrono::hours(1));
    EXPECT_TRUE(a.lock.due());
}

// The keyboard asks the lock's state on the event loop while a switch holds the vault's
// write lock for as long as its writes and erasures take: the answer must not wait.
TEST_F(LockTest, StateQueriesDoNotWaitForTheVault) {
    Agent a(tmp.path(), clock);
    a.lock.enable(test_key(), "fp");
    a.lock.open(test_key());
    std::promise<void> holding;
    std::promise<void> release;
    std::thread writer([&] {
        // Holds the vault's shared write lock the way a running switch would, until the main
        // thread releases it.
        std::lock_guard hold(Vault::write_lock());
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    // If any of these queries took the vault's write lock, it would block until release and the
    // 2-second wait would time out.
    auto asked = std::async(std::launch::async, [&] {
        return std::make_tuple(a.lock.on(), a.lock.locked(), a.lock.opened(), a.lock.state(), a.lock.until() > 0,
                               a.lock.live());
    });
    bool answered = asked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // Release and join before asserting: ASSERT_TRUE returns early, and destroying a std::thread
    // that is still joinable terminates the process.
    release.set_value();
    writer.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(asked.get(), std::make_tuple(true, false, true, std::string("open"), true, false));
}

TEST_F(LockTest, StartWithTheLockOnSweepsButKeepsTheBrowserProfile) {
    {
        Agent a(tmp.path(), clock);
        a.lock.enable(test_key(), "fp");
    }
    fs::create_directories(home / "rutube-login");
    files::write_private(home / "relay" / "targets.json.new", "TGT-SECRET");
    fs::create_directories(tmp / "run");
    // Leftover .new files in the relay and run folders stand for interrupted writes that held
    // secrets.
    files::write_private(tmp / "run" / "rutube_cookies.json.new", "RT-SECRET");
    Agent a(tmp.path(), clock);
    EXPECT_EQ(a.lock.state(), "locked");
    EXPECT_FALSE(fs::exists(home / "relay" / "targets.json.new"));
    EXPECT_FALSE(fs::exists(tmp / "run" / "rutube_cookies.json.new"));
    // The sweep at a locked start removes those leftovers but keeps the browser profile, which
    // only wipe_browser erases.
    EXPECT_TRUE(fs::exists(home / "rutube-login"));
    a.lock.wipe_browser();
    EXPECT_FALSE(fs::exists(home / "rutube-login"));
    // A locked start uses memory working files, so asking the token file for a disk path throws
    // logic_error.
    EXPECT_THROW(a.config.yt_token_file()->disk_path(), std::logic_error);
}

// Erasing overwrites the file's blocks before deleting it: a second name for the same
// file sees only zeros afterwards. A symbolic link is removed, never followed.
TEST(LockFiles, EraseOverwritesThenDeletes) {
    TempDir tmp;
    files::write_private(tmp / "targets.json", "TGT-SECRET-TGT-SECRET");
    // A hard link is a second name for the same data, so it shows whether erase_file overwrote the
    // blocks or only removed the name.
    fs::create_hard_link(tmp / "targets.json", tmp / "second-name");
    files::write_private(tmp / "outside", "keep me");
    fs::create_symlink(tmp / "outside", tmp / "manual_targets.json");
    lock::erase_file(tmp / "targets.json");
    lock::erase_file(tmp / "manual_targets.json");
    // Erasing a missing file is not an error.
    lock::erase_file(tmp / "missing.json");
    EXPECT_FALSE(fs::exists(tmp / "targets.json"));
    // The 21 bytes of "TGT-SECRET-TGT-SECRET" now read as 21 zero bytes through the other name.
    EXPECT_EQ(*files::read(tmp / "second-name"), std::string(21, '\0'));
    EXPECT_FALSE(fs::is_symlink(tmp / "manual_targets.json"));
    EXPECT_EQ(*files::read(tmp / "outside"), "keep me");
}

}  // namespace
}  // namespace lumar::secrets
