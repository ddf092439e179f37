/*
 * Tests PlatformConfig, which turns the vault's vk, youtube and rutube records into named config
 * values plus private JSON working files in a run folder (activate), and carries values and
 * renewed files back into the vault (persist). Each test builds a Fixture of a Vault under home
 * and a PlatformConfig under run in a fresh temporary folder, stores records, activates, and then
 * reads values, files or the vault again. Dropped platforms and a locked vault layer must leave no
 * values or files behind, and the working files can be swapped for memory files that write nothing
 * to disk.
 */
#include "agent/secrets/platform_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/texts.hpp"
#include "agent/secrets/vault.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::secrets {
namespace {

namespace fs = std::filesystem;
using lumar::testing::TempDir;

// A new Fixture per case gives each case its own empty vault and run folder.
struct Fixture {
    TempDir tmp;
    Vault vault{tmp / "home"};
    PlatformConfig config{tmp / "run"};
};

TEST(PlatformConfig, VkRecordsGiveTheirWay) {
    struct Case {
        const char* record;
        const char* mode;
        const char* token;
        const char* url;
        const char* key;
        const char* group;
        bool bound;
    } cases[] = {
        {R"({"stream_key": "sk", "rtmp_url": "rtmp://v"})", "key", "", "rtmp://v", "sk", "", true},
        {R"({"mode": "miniapp", "group_id": 42, "stream_key": "sk", "token": "t"})", "miniapp", "", "", "", "42", true},
        {R"({"mode": "miniapp"})", "miniapp", "", "", "", "", false},
        {R"({"mode": " dress ", "token": "old", "stream_key": "sk", "group_id": "club"})", "dress", "", "", "sk", "club", true},
        {R"({"token": "t", "group_id": "7"})", "token", "t", "", "", "7", true},
        {R"({"mode": "key"})", "key", "", "", "", "", false},
        {R"({})", "", "", "", "", "", false},
    };
    // As traced: stream_key with rtmp_url gives mode "key". miniapp drops the token and stream key
    // and renders group_id 42 as "42". A padded mode is trimmed to "dress", which drops the token.
    // A token with no mode gives mode "token". Records with no stream key, token or group are not
    // bound.
    for (const auto& c : cases) {
        Fixture f;
        f.vault.put("vk", json::parse(c.record));
        auto bound = f.config.activate(f.vault);
        EXPECT_EQ(f.config.value(VK_MODE), c.mode) << c.record;
        EXPECT_EQ(f.config.value(VK_ACCESS_TOKEN), c.token) << c.record;
        EXPECT_EQ(f.config.value(VK_STREAM_URL), c.url) << c.record;
        EXPECT_EQ(f.config.value(VK_STREAM_KEY), c.key) << c.record;
        EXPECT_EQ(f.config.value(VK_GROUP_ID), c.group) << c.record;
        EXPECT_EQ(bound, c.bound ? std::vector<std::string>{"vk"} : std::vector<std::string>{}) << c.record;
        // The API version is the same fixed value whatever the record holds.
        EXPECT_EQ(f.config.value(VK_API_VERSION), "5.199");
    }
}

TEST(PlatformConfig, ActivateWritesPrivateWorkingFilesInOrder) {
    Fixture f;
    f.vault.put("rutube", {{"cookies", {{"jwt", "j"}, {"csrftoken", "Ж"}}}});
    f.vault.put("youtube", {{"token", {{"refresh_token", "r"}}}, {"stream_id", 17}});
    f.vault.put("vk", {{"stream_key", "k"}});
    // The bound names come back in the order vk, youtube, rutube, not in the order the records
    // were stored.
    EXPECT_EQ(f.config.activate(f.vault), (std::vector<std::string>{"vk", "youtube", "rutube"}));
    EXPECT_EQ(lumar::testing::file_mode(f.tmp / "run"), 0700u);
    fs::path yt = f.tmp / "run" / "yt_token.json", rt = f.tmp / "run" / "rutube_cookies.json";
    EXPECT_EQ(lumar::testing::file_mode(yt), 0600u);
    EXPECT_EQ(lumar::testing::file_mode(rt), 0600u);
    EXPECT_EQ(json::parse(*files::read(yt)), json({{"refresh_token", "r"}}));
    // Non-ASCII text is kept as UTF-8 in the cookie file instead of being escaped.
    EXPECT_NE(files::read(rt)->find("Ж"), std::string::npos);
    // A numeric stream_id is rendered as the text "17".
    EXPECT_EQ(f.config.value(YT_STREAM_ID), "17");
    f.config.shred();
    EXPECT_FALSE(fs::exists(yt));
    EXPECT_FALSE(fs::exists(rt));
    // A second shred, with the files already gone, must not throw.
    f.config.shred();
}

TEST(PlatformConfig, PersistCarriesRenewalsBack) {
    Fixture f;
    f.vault.put("youtube", {{"token", {{"access_token", "a1"}}}, {"stream_id", "s"}, {"channel_id", "UC"}});
    f.vault.put("rutube", {{"cookies", {{"jwt", "j1"}}}, {"channel_id", "9"}});
    f.vault.put("vk", {{"token", "t1"}, {"group_id", "5"}, {"rtmp_url", "u"}});
    f.config.activate(f.vault);
    f.config.yt_token_file()->write_text(R"({"access_token": "a2"})");
    f.config.rutube_cookies_file()->write_text(R"({"jwt": "j2"})");
    f.config.set_value(VK_ACCESS_TOKEN, "t2");
    // An empty value does not clear the stored field: stream_id stays "s" after persist.
    f.config.set_value(YT_STREAM_ID, "");
    f.config.persist(f.vault);
    EXPECT_EQ(*f.vault.get("youtube"), json({{"token", {{"access_token", "a2"}}}, {"stream_id", "s"}, {"channel_id", "UC"}}));
    EXPECT_EQ(*f.vault.get("rutube"), json({{"cookies", {{"jwt", "j2"}}}, {"channel_id", "9"}}));
    EXPECT_EQ(*f.vault.get("vk"), json({{"token", "t2"}, {"group_id", "5"}, {"rtmp_url", "u"}}));
}

TEST(PlatformConfig, BrokenWorkingFileFailsWithoutQuotingIt) {
    Fixture f;
    f.vault.put("youtube", {{"token", {{"refresh_token", "r"}}}});
    f.config.activate(f.vault);
    // The working file is cut short inside a string, so it is not valid JSON.
    f.config.yt_token_file()->write_text(R"({"refresh_token": "SECRET-RT)");
    try {
        f.config.persist(f.vault);
        FAIL();
    } catch (const lumar::json::ParseError& e) {
        // The error carries a fixed text, so the secret in the broken file never reaches the
        // message.
        EXPECT_STREQ(e.what(), texts::WORKING_FILE_NOT_JSON);
    }
    // The failed persist leaves the vault record as it was.
    EXPECT_EQ(*f.vault.get("youtube"), json({{"token", {{"refresh_token", "r"}}}}));
}

// A platform whose record was dropped stays dropped: its values and working files go,
// so the next persist cannot write the old login back.
TEST(PlatformConfig, DroppedPlatformIsNotPersistedBack) {
    Fixture f;
    f.vault.put("youtube", {{"token", {{"refresh_token", "r"}}}, {"stream_id", "s"}});
    f.vault.put("rutube", {{"cookies", {{"jwt", "j"}}}});
    f.vault.put("vk", {{"token", "t"}, {"group_id", "5"}});
    f.config.activate(f.vault);
    for (const char* name : {"youtube", "rutube", "vk"}) f.vault.drop(name);
    // Activating after the drops binds nothing and clears the values and working files left from
    // the first activate.
    EXPECT_TRUE(f.config.activate(f.vault).empty());
    EXPECT_FALSE(f.config.yt_token_file()->exists());
    EXPECT_FALSE(f.config.rutube_cookies_file()->exists());
    EXPECT_EQ(f.config.value(VK_ACCESS_TOKEN), "");
    EXPECT_EQ(f.config.value(YT_STREAM_ID), "");
    // With nothing left active, persist writes no platform back.
    f.config.persist(f.vault);
    EXPECT_TRUE(f.vault.platforms().empty());
}

// A VaultLayer that answers get from a fixed shadow holding only public fields, refuses put and
// drop with VaultLocked, and reports itself locked.
struct LockedShadow : VaultLayer {
    json shadow = {{"vk", {{"group_id", 12}, {"mode", "key"}}}, {"youtube", {{"stream_id", "s"}}}, {"rutube", json::object()}};
    std::optional<json> get(std::string_view name) override {
        auto it = shadow.find(name);
        return it == shadow.end() ? std::nullopt : std::optional<json>(*it);
    }
    void put(std::string_view, const json&) override { throw VaultLocked(texts::LOCKED); }
    void drop(std::string_view) override { throw VaultLocked(texts::LOCKED); }
    std::vector<std::string> platforms() override { return {"rutube", "vk", "youtube"}; }
    bool locked() override { return true; }
    std::vector<std::string> names() override { return {"vk", "youtube", "rutube"}; }
};

TEST(PlatformConfig, LockedLayerGivesShadowValuesAndNoFiles) {
    Fixture f;
    LockedShadow layer;
    f.vault.set_layer(&layer);
    // A value left from earlier must be cleared by activate, since the shadow has no stream key.
    f.config.set_value(VK_STREAM_KEY, "left over");
    EXPECT_EQ(f.config.activate(f.vault), (std::vector<std::string>{"vk", "youtube", "rutube"}));
    EXPECT_EQ(f.config.value(VK_GROUP_ID), "12");
    EXPECT_EQ(f.config.value(VK_MODE), "key");
    EXPECT_EQ(f.config.value(YT_STREAM_ID), "s");
    EXPECT_EQ(f.config.value(VK_STREAM_KEY), "");
    EXPECT_FALSE(fs::exists(f.tmp / "run" / "yt_token.json"));
    EXPECT_FALSE(fs::exists(f.tmp / "run" / "rutube_cookies.json"));
    // Detaches the layer before the test ends, because layer is destroyed before the fixture's
    // vault.
    f.vault.set_layer(nullptr);
}

TEST(WorkingFiles, MemoryFileKeepsSecretsOffTheDisk) {
    TempDir tmp;
    std::vector<std::string> hooked;
    // The hook receives the text of each completed replace. The file is tied to a disk path but
    // never writes there.
    auto mem = std::make_shared<MemFile>(tmp / "rutube_cookies.json", [&](std::string_view t) { hooked.emplace_back(t); });
    EXPECT_FALSE(mem->exists());
    EXPECT_THROW(mem->read_text(), fs::filesystem_error);
    EXPECT_THROW(mem->remove(), fs::filesystem_error);
    // remove(true) accepts a missing file, while a plain remove throws filesystem_error.
    mem->remove(true);
    EXPECT_THROW(mem->disk_path(), std::logic_error);

    auto next = mem->with_suffix(".new");
    next->write_text("{\"jwt\": \"2\"}");
    // Replacing moves the .new sibling's text into mem, removes the sibling and fires the hook
    // once with that text.
    next->replace(*mem);
    EXPECT_FALSE(next->exists());
    EXPECT_EQ(mem->read_text(), "{\"jwt\": \"2\"}");
    EXPECT_EQ(hooked, std::vector<std::string>{"{\"jwt\": \"2\"}"});
    EXPECT_EQ(mem->with_suffix(".lock")->disk_path(), tmp / "rutube_cookies.json.lock");
    EXPECT_EQ(mem->name(), "rutube_cookies.json");
    EXPECT_EQ(mem->folder(), tmp.path());
    // clear empties the file without calling the hook, and nothing was ever written to the folder.
    mem->clear();
    EXPECT_FALSE(mem->exists());
    EXPECT_EQ(hooked.size(), 1u);
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    DiskFile disk(tmp / "yt_token.json");
    auto sib = disk.with_suffix(".new");
    sib->write_text("x");
    sib->replace(disk);
    EXPECT_EQ(disk.read_text(), "x");
    // A DiskFile that is replaced through a sibling ends up owner-only, with mode 0600.
    EXPECT_EQ(lumar::testing::file_mode(disk.disk_path()), 0600u);
    // The sibling was consumed by the replace, so removing it throws.
    EXPECT_THROW(sib->remove(), fs::filesystem_error);
}

TEST(PlatformConfig, UseMemorySwapsAndRestoresTheFiles) {
    Fixture f;
    auto disk = f.config.yt_token_file();
    auto pair = std::make_pair(std::make_shared<MemFile>(f.tmp / "run" / "yt_token.json"),
                               std::make_shared<MemFile>(f.tmp / "run" / "rutube_cookies.json"));
    // Swapping in memory files means activate writes the token to pair.first and nothing at the
    // disk path.
    f.config.use_memory(pair);
    f.vault.put("youtube", {{"token", {{"refresh_token", "r"}}}});
    f.config.activate(f.vault);
    EXPECT_TRUE(pair.first->exists());
    EXPECT_FALSE(fs::exists(f.tmp / "run" / "yt_token.json"));
    f.config.use_memory(std::nullopt);
    // Passing nullopt restores the same disk file object that was in place before the swap.
    EXPECT_EQ(f.config.yt_token_file(), disk);
}

TEST(PlatformConfig, RunFolderComesFromTheEnvironmentOrTheUsersHome) {
    ::setenv("HOME", "/home/church", 1);
    ::setenv("LUMAR_RUN", "/srv/run", 1);
    // LUMAR_RUN wins when set. Without it the run folder is .lumar/run under HOME.
    EXPECT_EQ(PlatformConfig::default_run_dir(), fs::path("/srv/run"));
    ::unsetenv("LUMAR_RUN");
    EXPECT_EQ(PlatformConfig::default_run_dir(), fs::path("/home/church/.lumar/run"));
}

}  // namespace
}  // namespace lumar::secrets
