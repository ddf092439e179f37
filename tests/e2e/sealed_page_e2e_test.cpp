// Sealed input end to end: the built agent in shared mode deletes a key typed into the
// chat and sends the person to the service's page instead; there the person types the
// VK key in headless Chromium, the page seals it with the browser's own WebCrypto for
// this computer's key and posts only the envelope, and the agent opens it, proves the
// key and stores it. Neither key is ever in the clear in the chat, the log or anything
// the server received.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/base/files.hpp"
#include "agent/platforms/devtools.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/fernet.hpp"
#include "tests/e2e/agent_world.hpp"
#include "tests/e2e/bot_texts.hpp"

namespace lumar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string COMMUNITY = "218534";
const std::string VK_INGEST = "rtmp://ovsu.okcdn.ru/input";
const std::string STREAM_KEY = "9183746_5512093_SealedPageKey";
const std::string CHAT_KEY = "7712345_6612345_TypedInChat";

// Headless Chromium on one page, driven over its debugging port: the fake server's name
// goes to loopback and its test certificate is taken, as a person's browser would reach
// and trust the real service.
class PageBrowser {
public:
    PageBrowser(const fs::path& dir, const std::string& address) : port_(free_port()) {
        browser_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--disable-quic", "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
                                     std::string("--host-resolver-rules=MAP ") + FakeServer::HOST + " 127.0.0.1",
                                     "--remote-debugging-port=" + std::to_string(port_),
                                     "--user-data-dir=" + (dir / "profile").string(), address},
            dir / "chromium.log");
    }

    // The page's debugger address, once the browser answers.
    bool ready(std::chrono::milliseconds limit) {
        return wait_for(
            [&] {
                try {
                    auto pages = devtools_.pages();
                    if (!pages || pages->empty()) return false;
                    page_ = pages->front().value("webSocketDebuggerUrl", "");
                    return !page_.empty();
                } catch (const std::exception&) {
                    return false;
                }
            },
            limit);
    }

    // The value of a script expression in the page (promises awaited).
    json eval(const std::string& expression) {
        json result = devtools_.call(page_, "Runtime.evaluate",
                                     {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
        return result.value("result", json::object()).value("value", json());
    }

    // Polls the expression until it gives a true value.
    bool until(const std::string& expression, std::chrono::milliseconds limit) {
        return wait_for(
            [&] {
                try {
                    return eval(expression) == json(true);
                } catch (const std::exception&) {
                    return false;
                }
            },
            limit);
    }

private:
    std::uint16_t port_;
    std::unique_ptr<Child> browser_;
    platforms::DevTools devtools_{port_};
    std::string page_;
};

std::string vault_on_disk(const fs::path& home) {
    return secrets::Fernet(*files::read(home / "key")).decrypt(*files::read(home / "vault.enc"));
}

// The address of the one URL button of a message; empty when it has none.
std::string button_address(const SeenRequest& message) {
    json markup = markup_of(message);
    if (!markup.is_object() || !markup.contains("inline_keyboard")) return {};
    for (const auto& row : markup["inline_keyboard"])
        for (const auto& button : row)
            if (button.contains("url")) return button["url"].get<std::string>();
    return {};
}

TEST(SealedPage, AKeyFromTheChatIsRefusedAndOneTypedInTheBrowserIsOpenedProvedAndStored) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    AgentWorld world{BotMode::shared};
    world.start();
    ASSERT_TRUE(world.wait_log(bot_texts::WAITING_FOR_CODE, 1, 20s)) << world.log();
    ASSERT_TRUE(wait_for([&] { return !world.opened().empty(); }, 10s)) << world.log();
    ASSERT_EQ(world.pair_on_page("ABCD-EF12").status, 200);
    ASSERT_TRUE(world.telegram().wait_seen("getUpdates", 1, 30s)) << world.log();

    // A key typed into the chat is deleted and never used; the answer carries the page,
    // whose input is opened for this computer's key.
    auto asked = world.say(OWNER, "ключ " + CHAT_KEY);
    ASSERT_TRUE(asked) << world.log();
    EXPECT_EQ(world.telegram().seen("deleteMessage").size(), 1u);
    EXPECT_EQ(text_of(*asked).rfind("Ключи в чат присылать не надо", 0), 0u) << said(asked);
    std::string address = button_address(*asked);
    ASSERT_EQ(address.rfind(world.server().base() + "/seal/", 0), 0u) << said(asked);
    std::string fp = secrets::seal::fingerprint(world.server().seal().pub());
    EXPECT_NE(text_of(*asked).find("На странице должен стоять знак " + fp + "."), std::string::npos) << said(asked);

    // The person types the key on the page; the browser seals it and posts the envelope.
    TempDir browsing;
    PageBrowser browser(browsing.path(), address);
    ASSERT_TRUE(browser.ready(30s)) << "the browser did not come up";
    ASSERT_TRUE(browser.until("!document.getElementById('send').disabled", 20s))
        << browser.eval("document.body.innerText");
    EXPECT_EQ(browser.eval("document.getElementById('fp').textContent"), json(fp)) << "the page shows another sign";
    std::size_t mark = world.sent();
    browser.eval("document.getElementById('field-community').value = '" + COMMUNITY + "';"
                 "document.getElementById('field-rtmp_url').value = '" + VK_INGEST + "';"
                 "document.getElementById('field-stream_key').value = '" + STREAM_KEY + "';"
                 "document.getElementById('send').click(); true");
    ASSERT_TRUE(browser.until("document.getElementById('state').className === 'sent'", 20s))
        << browser.eval("document.getElementById('state').textContent");

    // The agent opens it, proves the key and keeps it in its vault.
    auto connected = world.reply(OWNER, mark, 30s);
    ASSERT_TRUE(connected) << world.log();
    EXPECT_EQ(text_of(*connected).rfind("✅ Подключено.", 0), 0u) << said(connected);
    ASSERT_TRUE(wait_for([&] { return world.server().seal().waiting() == 0; }, 10s)) << "the envelope was not acknowledged";
    json vault = json::parse(vault_on_disk(world.home()));
    EXPECT_EQ(vault["platforms"]["vk"].value("stream_key", ""), STREAM_KEY) << "the key was not stored";
    EXPECT_EQ(vault["platforms"]["vk"].value("rtmp_url", ""), VK_INGEST);
    EXPECT_EQ(vault["platforms"]["vk"].value("group_id", ""), COMMUNITY);
    EXPECT_EQ(vault_on_disk(world.home()).find(CHAT_KEY), std::string::npos) << "the key from the chat was used";

    // What crossed the server is the envelope alone, and the key is nowhere else.
    auto posted = world.server().requests("POST /seal/{code}");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].json.value("v", 0), 1);
    world.stop();
    for (const auto& secret : {STREAM_KEY, CHAT_KEY}) {
        for (const auto& request : world.server().requests())
            EXPECT_EQ(request.body.find(secret), std::string::npos) << request.endpoint;
        for (const auto& request : world.telegram().seen())
            EXPECT_EQ(request.fields.dump().find(secret), std::string::npos) << request.method;
        EXPECT_EQ(world.log().find(secret), std::string::npos) << secret;
        EXPECT_EQ(world.output().find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(world.count("конверт не открылся"), 0u) << world.log();
}

}  // namespace
}  // namespace lumar::testing
