// The whole YouTube sign-in: a real headless Chromium goes through the fake Google
// sign-in to the catcher on this computer, the code is exchanged with its PKCE proof and
// the token is stored for the YouTube client; forged answers, a busy port, the wrong
// project file and a pasted address. The catcher's port is fixed, so these cases run
// one at a time.
#include "agent/bot/connect/youtube_setup.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "agent/bot/core/states.hpp"
#include "agent/os/process.hpp"
#include "agent/platforms/youtube.hpp"
#include "tests/bot/connect/fake_google.hpp"
#include "tests/bot/connect_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::FakeYouTube;

// A desktop client file that also names addresses of other hosts, which the sign-in ignores.
std::string desktop_file_naming_other_hosts() {
    return json{{"installed",
                 {{"client_id", FakeYouTube::CLIENT_ID},
                  {"client_secret", FakeYouTube::CLIENT_SECRET},
                  {"auth_uri", "https://evil.invalid/auth"},
                  {"token_uri", "https://evil.invalid/token"},
                  {"redirect_uris", {"http://localhost"}}}}}
        .dump();
}

struct SignInWorld : testing::ConnectWorld {
    SignInWorld() : google([this] { return youtube.token_record(false)["token"].get<std::string>(); }) {
        google.start();
        net::ClientOptions options = vk.client_options();
        rutube.map_into(options);
        youtube.map_into(options);
        google.map_into(options);
        ctx.http = net::Client(options);
    }
    ~SignInWorld() {
        // The catcher's last word goes to this loop: let it arrive before the loop is gone.
        yt_stop_listening();
        link.io.restart();
        link.io.run_for(std::chrono::milliseconds(1500));
        // The sign-in fake goes before the world's clients would let go of it.
        ctx.workers.wait();
        ctx.http = net::Client();
    }

    void with_project_file() {
        std::ofstream(ctx.home / YT_SECRET) << desktop_file_naming_other_hosts();
    }
    // The sign-in address: the last line of the message that carries it.
    std::string address() const {
        for (const auto& said : sent()) {
            auto at = said.visible().find("https://accounts.google.com/");
            if (at != std::string::npos) return said.visible().substr(at);
        }
        return {};
    }
    // The wait ends by itself at the limit, so that no waiting coroutine is left in the loop.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        link.run(
            [&]() -> awaitable<void> {
                while (!done() && std::chrono::steady_clock::now() < deadline) {
                    co_await sleep_for(std::chrono::milliseconds(50));
                }
            },
            limit + std::chrono::seconds(10));
        return done();
    }
    // Runs the loop until the catcher, started in the background, answers on its port.
    bool catcher_up() {
        return run_until(
            [] {
                httplib::Client probe("127.0.0.1", YT_PORT);
                probe.set_connection_timeout(0, 100000);
                return static_cast<bool>(probe.Get("/favicon.ico"));
            },
            std::chrono::seconds(5));
    }
    bool said(const std::string& head) const {
        for (const auto& s : sent()) {
            if (s.visible().rfind(head, 0) == 0) return true;
        }
        return false;
    }

    testing::FakeGoogle google;
};

// Chromium as a person's browser: the sign-in host is sent to the fake, everything else
// (the catcher on localhost) is reached as it is.
std::string browse(const SignInWorld& w, const std::string& address) {
    std::string command =
        "exec chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync --ignore-certificate-errors "
        "--user-data-dir=" + (w.dir / "profile").string() + " '--host-resolver-rules=MAP accounts.google.com " +
        w.google.address() + "' --virtual-time-budget=5000 --dump-dom '" + address + "' 2>/dev/null";
    return os::run({.argv = {"/bin/sh", "-c", command}}, std::chrono::seconds(90)).out;
}

TEST(YouTubeSignIn, ThroughTheBrowserToTheTokenAndTheStreamButtons) {
    if (!os::find_program("chromium")) GTEST_SKIP() << "chromium is not installed";
    SignInWorld w;
    for (int i = 1; i <= 11; ++i) w.youtube.add_stream("Поток " + std::to_string(i));
    w.with_project_file();
    w.send(OWNER, "/setup_youtube");
    std::string address = w.address();
    ASSERT_EQ(address.rfind("https://accounts.google.com/o/oauth2/auth?", 0), 0u) << "never the file's own address";
    EXPECT_NE(address.find("code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(address.find("prompt=consent"), std::string::npos);
    EXPECT_TRUE(yt_login_running());

    std::string page = browse(w, address);
    EXPECT_NE(page.find("Готово."), std::string::npos) << page;
    ASSERT_TRUE(w.run_until([&] { return w.said("На канале несколько"); },
                            std::chrono::seconds(20)));

    EXPECT_EQ(w.google.exchanged(), 1);
    EXPECT_EQ(w.google.pkce_refusals(), 0);
    json token = w.record("youtube")["token"];
    EXPECT_EQ(token["refresh_token"], FakeYouTube::REFRESH);
    EXPECT_EQ(token["client_id"], FakeYouTube::CLIENT_ID);
    EXPECT_EQ(token["token_uri"], "https://oauth2.googleapis.com/token");
    EXPECT_FALSE(token.value("expiry", "").empty());
    EXPECT_EQ(w.meta("yt_flow_pending"), false);
    EXPECT_FALSE(yt_login_running());
    EXPECT_TRUE(w.said("✅ YouTube подключён. Площадки: YouTube."));

    auto client = std::dynamic_pointer_cast<platforms::YouTube>(w.ctx.agent->platforms().at("youtube"));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->list_streams().size(), 11u) << "the stored token works against the API";

    auto ask = w.sent().back();
    EXPECT_EQ(ask.visible(), "На канале несколько постоянных потоков. Какой ваш рабочий — тот, что прописан в OBS или vMix?");
    const auto& rows = ask.markup["inline_keyboard"];
    ASSERT_EQ(rows.size(), 9u) << "the first eight and the way out";
    EXPECT_EQ(rows[0][0]["text"], "🔑 Поток 1");
    EXPECT_EQ(rows[8][0]["text"], "Не нужно, заводи новый каждый раз");
    EXPECT_EQ(rows[8][0]["callback_data"], "yts:none");
    std::string first = rows[0][0]["callback_data"];
    EXPECT_LE(first.size(), 64u);

    w.press(OWNER, first);
    EXPECT_EQ(w.record("youtube")["stream_id"], first.substr(4));
    EXPECT_EQ(w.sent().back().visible(), "🔑 Привязал. Ключ в OBS менять не придётся.");
    w.press(OWNER, "yts:none");
    EXPECT_FALSE(w.record("youtube").contains("stream_id"));
    w.press(OWNER, "yts:bad id with spaces");
    EXPECT_FALSE(w.record("youtube").contains("stream_id"));
}

TEST(YouTubeSignIn, AnAnswerWithoutTheRightStateChangesNothing) {
    SignInWorld w;
    w.with_project_file();
    w.send(OWNER, "/setup_youtube");
    ASSERT_FALSE(w.address().empty());
    ASSERT_TRUE(w.catcher_up());
    auto before = w.sent().size();

    httplib::Client catcher("127.0.0.1", YT_PORT);
    auto icon = catcher.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 404);
    auto forged = catcher.Get("/?code=4/forged&state=not-this-one");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 400);
    EXPECT_EQ(forged->body.find("Готово"), std::string::npos);
    auto stateless = catcher.Get("/?code=4/forged");
    ASSERT_TRUE(stateless);
    EXPECT_EQ(stateless->status, 400);

    // Pasted addresses obey the same rule: another state, or none at all.
    for (const char* pasted : {"http://localhost:8765/?state=not-this-one&code=4/forged&scope=youtube",
                               "http://localhost:8765/?code=4/forged&scope=youtube"}) {
        SCOPED_TRACE(pasted);
        w.send(OWNER, pasted);
        EXPECT_EQ(w.sent().back().visible().rfind("Жду адрес из строки браузера", 0), 0u);
    }
    w.run_until([] { return false; }, std::chrono::milliseconds(500));

    EXPECT_TRUE(yt_login_running()) << "the wait goes on";
    EXPECT_EQ(w.google.count("POST", "/token"), 0);
    EXPECT_TRUE(w.record("youtube").is_null());
    EXPECT_EQ(w.sent().size(), before + 2);
    EXPECT_EQ(state_of(w.dialog()), State::setup_yt_code);
}

TEST(YouTubeSignIn, AnOccupiedPortGivesTheBusyAnswer) {
    SignInWorld w;
    testing::PortHolder holder(YT_PORT);
    ASSERT_TRUE(holder.holding());
    w.with_project_file();
    w.send(OWNER, "/setup_youtube");
    EXPECT_TRUE(w.run_until([&] { return w.said("Принять ответ Google на этом компьютере сам не смогу"); },
                            std::chrono::seconds(10)));
    EXPECT_EQ(w.sent().back().visible(),
              "Принять ответ Google на этом компьютере сам не смогу — нужное место занято другой программой. Ничего "
              "страшного: войдите по ссылке выше, а когда браузер покажет «сайт недоступен» или чужую страницу, "
              "скопируйте адрес из строки браузера и пришлите его сюда одним сообщением.");
}

TEST(YouTubeSignIn, TheProjectFileIsCheckedBeforeAnySignIn) {
    SignInWorld w;
    w.send(OWNER, "/setup_youtube");
    EXPECT_EQ(w.sent().back().visible().rfind("▶️ Подключаем YouTube\n\nУ каждой церкви своя квота", 0), 0u);
    EXPECT_EQ(state_of(w.dialog()), State::setup_yt_app);
    struct Case {
        std::string text;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"web":{"client_id":"x.apps.googleusercontent.com","client_secret":"s"}})",
         "Этот файл от клиента типа «Веб-приложение», с ним вход не сработает."},
        {R"({"installed":{"client_id":"x.example.com","client_secret":"s"}})", "Это не тот файл."},
        {R"({"installed":{"client_id":"x.apps.googleusercontent.com","client_secret":""}})", "Это не тот файл."},
        {"просто слова", "Жду файл с шага 5."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        w.send(OWNER, c.text);
        EXPECT_EQ(w.sent().back().visible().rfind(c.answer, 0), 0u) << w.sent().back().visible();
        EXPECT_FALSE(yt_login_running());
    }
    w.send(OWNER, desktop_file_naming_other_hosts());
    EXPECT_TRUE(w.said("✅ Файл принят и лежит только на этом компьютере. Теперь вход в Google."));
    EXPECT_FALSE(w.address().empty());
    EXPECT_TRUE(yt_login_running());
    EXPECT_EQ(testing::file_mode(w.ctx.home / YT_SECRET), 0600u);
}

// A browser opened on another device ends on an unreachable page; its address, pasted
// whole, carries the code and this attempt's state.
TEST(YouTubeSignIn, APastedAddressConnectsAndTheCatcherThenStaysQuiet) {
    SignInWorld w;
    w.with_project_file();
    w.send(OWNER, "/setup_youtube");
    std::string address = w.address();
    ASSERT_FALSE(address.empty());
    httplib::SSLClient google(w.google.address(), 443);
    google.enable_server_certificate_verification(false);
    auto answer = google.Get(address.substr(std::string("https://accounts.google.com").size()),
                             httplib::Headers{{"Host", "accounts.google.com"}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 302);
    std::string back = answer->get_header_value("Location");
    w.send(OWNER, back);
    EXPECT_TRUE(w.said("✅ YouTube подключён."));
    EXPECT_FALSE(w.record("youtube")["token"].is_null());
    EXPECT_FALSE(yt_login_running());
    EXPECT_EQ(state_of(w.dialog()), State::none);
}

// A second sign-in while the first waits: the first catcher stops without a word, and
// the answer to the second is caught.
TEST(YouTubeSignIn, ANewerSignInReplacesTheWaitingOne) {
    SignInWorld w;
    w.with_project_file();
    w.send(OWNER, "/setup_youtube");
    std::string first = w.address();
    ASSERT_TRUE(w.catcher_up());
    w.send(OWNER, "/setup_youtube");
    std::string second;
    for (const auto& said : w.sent()) {
        auto at = said.visible().find("https://accounts.google.com/");
        if (at != std::string::npos) second = said.visible().substr(at);
    }
    ASSERT_NE(first, second);
    // The first catcher lets the port go within its short step; the second then takes it.
    w.run_until([] { return false; }, std::chrono::milliseconds(1000));
    ASSERT_TRUE(w.catcher_up());
    auto before = w.sent().size();

    httplib::SSLClient google(w.google.address(), 443);
    google.enable_server_certificate_verification(false);
    auto consent = google.Get(second.substr(std::string("https://accounts.google.com").size()),
                              httplib::Headers{{"Host", "accounts.google.com"}});
    ASSERT_TRUE(consent);
    std::string back = consent->get_header_value("Location");
    ASSERT_EQ(back.rfind("http://localhost:8765/?", 0), 0u) << back;
    httplib::Client catcher("127.0.0.1", YT_PORT);
    auto caught = catcher.Get(back.substr(std::string("http://localhost:8765").size()));
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->status, 200);
    EXPECT_NE(caught->body.find("Готово."), std::string::npos);
    ASSERT_TRUE(w.run_until([&] { return w.said("✅ YouTube подключён."); }, std::chrono::seconds(10)));
    EXPECT_EQ(w.sent()[before].visible(), "✅ YouTube подключён. Площадки: YouTube.")
        << "the first attempt said nothing";
    EXPECT_EQ(w.google.exchanged(), 1);
}

}  // namespace
}  // namespace lumar::bot
