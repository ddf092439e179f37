// The page in a real browser: it renders, its script runs under the page's policy (the
// pairing button, off in the markup, is turned on by the script), a church title that holds
// markup is shown as text with nothing of it run, and a person can pair from it.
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

using nlohmann::json;

const std::string HOSTILE_TITLE = "Храм <img src=x onerror=\"document.title='pwned'\"> & «Свет»";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    EXPECT_NE(dom.find("<button id=\"pair-go\" type=\"button\">"), std::string::npos) << dom;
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

}  // namespace
}  // namespace lumar::local::testing
