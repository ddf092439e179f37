// The page in a real browser: it renders, its script runs under the page's policy (the
// pairing button, off in the markup, is turned on by the script) and a church title that
// holds markup is shown as text with nothing of it run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace lumar::local::testing
