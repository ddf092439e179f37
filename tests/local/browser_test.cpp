// The page in a real browser: it renders, its script runs under the page's policy (the
// pairing button, off in the markup, is turned on by the script), a church title that holds
// markup is shown as text with nothing of it run, a person can pair from it, the steps
// refresh without losing what is being typed, and the pairing field reads codes as meant.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "agent/base/errors.hpp"
#include "agent/os/process.hpp"
#include "tests/local/page_fixture.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::local::testing {
namespace {

using lumar::testing::read_text;
using nlohmann::json;

const std::string HOSTILE_TITLE = "Храм <img src=x onerror=\"document.title='pwned'\"> & «Свет»";

// Runs headless Chromium with the given last arguments; its standard error (where it
// reports the page's console and any policy violation) goes to `err`.
std::string chromium(const lumar::testing::TempDir& dir, const std::vector<std::string>& args,
                     const std::filesystem::path& err) {
    std::string command = "exec chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync "
                          "--enable-logging=stderr --log-level=0 --user-data-dir=" +
                          (dir / "profile").string();
    for (const auto& arg : args) command += " '" + arg + "'";
    command += " 2>" + err.string();
    auto result = os::run({.argv = {"/bin/sh", "-c", command}}, std::chrono::seconds(90));
    EXPECT_EQ(result.exit_code, 0) << read_text(err);
    return result.out;
}

TEST(SettingsPageBrowser, RendersAndRunsItsScriptUnderThePolicy) {
    if (!os::find_program("chromium")) GTEST_SKIP() << "chromium is not installed";
    lumar::testing::TempDir dir;
    json status = {{"church", HOSTILE_TITLE}, {"bot", "@lumarhub_bot"}, {"telegram", "через сервер Лумара"},
                   {"telegram_ok", true},     {"shared", true},         {"can_pair", true},
                   {"pair", "нет"},           {"platforms", "не подключены"}, {"version", "0.1.0"}};
    PageFixture page(recording_context(std::make_shared<CallLog>(), status));
    std::string url = "http://127.0.0.1:" + std::to_string(page.address().port) + "/?k=" + page.address().secret;

    std::string dom = chromium(dir, {"--virtual-time-budget=5000", "--dump-dom", url}, dir / "dom.err");
    std::string console = read_text(dir / "dom.err");
    EXPECT_NE(dom.find("<button id=\"pair-go\" type=\"button\" class=\"primary\">"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_NE(dom.find("Храм &lt;img src=x onerror=\"document.title='pwned'\"&gt; &amp; «Свет»"), std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<title>Лумар · Настройка</title>"), std::string::npos);
    EXPECT_EQ(console.find("Content Security Policy"), std::string::npos) << console;

    auto shot = dir / "page.png";
    chromium(dir, {"--window-size=1200,900", "--screenshot=" + shot.string(), url}, dir / "shot.err");
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);
    EXPECT_EQ(read_text(dir / "shot.err").find("Content Security Policy"), std::string::npos);
}

// Pairing as a person does it: the form posts the code with the secret header from the
// browser's own fetch (so the browser's Origin and Sec-Fetch-Site pass the gate), shows a
// refusal in red, the agent's note in green, and then the state card's new pairing line.
TEST(SettingsPageBrowser, APersonPairsFromThePage) {
    if (!os::find_program("chromium")) GTEST_SKIP() << "chromium is not installed";
    lumar::testing::TempDir dir;
    auto calls = std::make_shared<CallLog>();
    auto paired = std::make_shared<std::atomic<bool>>(false);
    PageContext context;
    context.status = [paired] {
        return json{{"shared", true}, {"can_pair", !*paired}, {"pair", *paired ? "привязан" : "нет"}};
    };
    context.pair_code = [calls, paired](const std::string& code) -> std::string {
        calls->add(code);
        if (code != "ABCD-EF12") throw UserError("Код не подошёл: возьмите новый в @lumarhub_bot.");
        *paired = true;
        return "Компьютер привязан к аккаунту @owner.";
    };
    PageFixture page(std::move(context));
    std::string url = "http://127.0.0.1:" + std::to_string(page.address().port) + "/?k=" + page.address().secret;

    auto script = lumar::testing::source_dir() / "tests" / "local" / "drive_pairing.py";
    auto result = os::run({.argv = {"python3", script.string(), url, (dir / "profile").string(), "wrong-1", "ABCD-EF12"}},
                          std::chrono::seconds(90));
    ASSERT_EQ(result.exit_code, 0) << result.out;
    json seen = json::parse(result.out);
    EXPECT_EQ(seen["ready"], true);
    EXPECT_EQ(seen["wrong"], json({"msg bad", "Код не подошёл: возьмите новый в @lumarhub_bot."}));
    EXPECT_EQ(seen["right"], json({"msg good", "Компьютер привязан к аккаунту @owner."}));
    EXPECT_EQ(seen["form_left"], false);
    EXPECT_NE(seen["state"].get<std::string>().find("привязан"), std::string::npos);
    EXPECT_EQ(seen["problems"], json::array());
    EXPECT_EQ(calls->calls(), (std::vector<std::string>{"wrong-1", "ABCD-EF12"}));
}

// The steps page as it refreshes: the status turns VK on after a few reads, which redraws
// the VK step while a half-typed RUTUBE field stays as it was. Pressing YouTube offers its
// Google sign-in link; RUTUBE's answer carries another address, which is never offered.
// Then the pairing field of an unpaired page, pasted into and typed on a Russian layout.
TEST(SettingsPageBrowser, StepsRefreshInPlaceAndThePairingFieldReadsCodes) {
    if (!os::find_program("chromium")) GTEST_SKIP() << "chromium is not installed";
    lumar::testing::TempDir dir;
    auto reads = std::make_shared<std::atomic<int>>(0);
    const std::string google = "https://accounts.google.com/o/oauth2/auth?client_id=1&state=s";
    PageContext steps;
    // No Telegram state yet, so the page polls every few seconds.
    steps.status = [reads] {
        bool vk = ++*reads >= 3;
        return json{{"shared", true},
                    {"keys", true},
                    {"paired", true},
                    {"church", HOSTILE_TITLE},
                    {"lock", "off"},
                    {"yt_app", true},
                    {"health", {{"youtube", "ok"}, {"rutube", "off"}, {"vk", vk ? "ok" : "off"}}},
                    {"vk_way", vk ? "dress" : ""},
                    {"vk_group", vk ? "vk.com/club1" : ""},
                    {"obs_server", "rtmp://127.0.0.1:1935/"},
                    {"obs_key", "live"}};
    };
    steps.connect = [google](const std::string& name) {
        return PageAnswer{"Открываю.", name == "youtube" ? google : "https://accounts.google.com.evil.example/x"};
    };
    PageFixture steps_page(std::move(steps));
    PageFixture pairing_page(recording_context(std::make_shared<CallLog>(), {{"shared", true}, {"can_pair", true}}));
    auto address = [](PageFixture& page) {
        return "http://127.0.0.1:" + std::to_string(page.address().port) + "/?k=" + page.address().secret;
    };

    auto script = lumar::testing::source_dir() / "tests" / "local" / "drive_steps.py";
    auto result = os::run({.argv = {"python3", script.string(), address(steps_page), address(pairing_page),
                                    (dir / "profile").string()}},
                          std::chrono::seconds(120));
    ASSERT_EQ(result.exit_code, 0) << result.out;
    json seen = json::parse(result.out);
    EXPECT_EQ(seen["ready"], true);
    EXPECT_EQ(seen["title"], "Лумар · Настройка");
    EXPECT_EQ(seen["church"], HOSTILE_TITLE);
    EXPECT_EQ(seen["images"], 0);
    EXPECT_EQ(seen["youtube"], json({"card step good", "подключена"}));
    EXPECT_EQ(seen["rutube"], json({"card step", "не подключена"}));
    EXPECT_EQ(seen["vk_before"], json({"card step", "не подключена"}));
    EXPECT_EQ(seen["vk_after"], json({"card step good", "подключена"}));
    EXPECT_EQ(seen["kept"], json({"half-typed", "same", true, true}));
    EXPECT_EQ(seen["link_youtube"], json({false, google}));
    EXPECT_EQ(seen["link_rutube"][0], true);
    EXPECT_EQ(seen["steps_problems"], json::array());

    EXPECT_EQ(seen["pair_ready"], true);
    EXPECT_EQ(seen["pasted"], "ABCD-EF12");
    EXPECT_EQ(seen["pasted_padded"], "ABCD-EF12") << "spaces around a pasted code do not cut it";
    // Four characters and no deleting: the hyphen is already there for the rest.
    EXPECT_EQ(seen["cyrillic"], "ABCD-");
    EXPECT_EQ(seen["typed"], "ABCD-EF12");
    EXPECT_EQ(seen["full"], "ABCD-EF12");
    // Backspace right after the hyphen takes the character before it.
    EXPECT_EQ(seen["backspace"], json({"ABC", 3}));
    EXPECT_EQ(seen["problems"], json::array());
}

}  // namespace
}  // namespace lumar::local::testing
