// The YouTube sign-in on the service's host: the person signs in with a browser elsewhere
// and brings the address from its bar through the sealed page, since the host cannot
// catch Google's answer. Only the current sign-in's own answer is exchanged. The page's
// envelope itself is the sealed-input tests' concern: here its values reach the applier.
#include "agent/bot/connect/youtube_setup.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/url/url.hpp>

#include <fstream>
#include <mutex>

#include "agent/bot/core/states.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/server/server_client.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/bot/connect/fake_google.hpp"
#include "tests/platforms/fake_youtube.hpp"
#include "tests/support/loopback_server.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::FakeYouTube;

constexpr std::int64_t CLOUD_OWNER = testing::BotWorld::OWNER;

const char* const CLOUD_LINK_HEAD = "▶️ Подключаем YouTube\n\n1. Откройте ссылку ниже в браузере";
const char* const CLOUD_NO_FLOW =
    "Вход в Google начат давно, адрес от него уже не подойдёт. Нажмите «YouTube» внизу и начните заново.";
const char* const CLOUD_BAD_URL =
    "В этом адресе нет кода от Google. Скопируйте адрес из строки браузера целиком, он начинается с "
    "http://localhost.";

// The service's sealed-input desk as far as opening goes: inputs are opened for the
// computer's own key and recorded; nothing is ever waiting to be taken.
class InputDesk {
public:
    explicit InputDesk(std::string pub) : pub_(std::move(pub)) {
        auto& http = loopback_.http();
        // One request per connection: a poll's idle connection never holds up the stop.
        http.set_keep_alive_max_count(1);
        http.Post("/api/agent/seal/open", [this](const httplib::Request& req, httplib::Response& res) {
            json asked = json::parse(req.body);
            std::lock_guard hold(mutex_);
            opened_.push_back(asked);
            json answer = {{"code", "in-" + std::to_string(opened_.size())},
                           {"url", "https://lumar.invalid/s/" + std::to_string(opened_.size())},
                           {"fp", secrets::seal::fingerprint(pub_)},
                           {"pub", pub_}};
            res.set_content(answer.dump(), "application/json");
        });
        http.Get("/api/agent/seal/take", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        http.Post(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        loopback_.start();
    }
    std::string base() const { return loopback_.origin(); }
    std::vector<json> opened() const {
        std::lock_guard hold(mutex_);
        return opened_;
    }

private:
    std::string pub_;
    mutable std::mutex mutex_;
    std::vector<json> opened_;
    testing::LoopbackServer loopback_{testing::Tls::none};
};

// A church's agent on the host: shared mode, Google's sign-in and the YouTube API as fakes.
struct CloudWorld : testing::BotWorld {
    CloudWorld()
        : BotWorld(false, true), google([this] { return youtube.token_record(false)["token"].get<std::string>(); }) {
        youtube.start();
        google.start();
        net::ClientOptions options = youtube.client_options();
        google.map_into(options);
        http = std::make_shared<net::Client>(options);
        ctx.http = *http;
        ctx.agent = std::make_unique<app::Agent>(ctx.home, app::AgentOptions{.http = http, .run_dir = dir / "run"});
        pair();
        desk = std::make_unique<InputDesk>(seal_pair(ctx)["pub"].get<std::string>());
        ctx.server_url = desk->base();
        ctx.set_server(std::make_shared<server::ServerClient>(desk->base(), "ak-test"));
        std::ofstream(ctx.home / YT_SECRET) << FakeYouTube::desktop_file();
    }
    // The clients go first: a connection they keep open would hold each fake's stop until
    // the fake's own keep-alive ran out.
    ~CloudWorld() {
        ctx.workers.wait();
        ctx.agent.reset();
        ctx.http = net::Client();
        http.reset();
    }

    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return link.run_until(done, limit);
    }

    std::string address() const {
        for (const auto& said : sent()) {
            auto at = said.visible().find("https://accounts.google.com/");
            if (at != std::string::npos) return said.visible().substr(at);
        }
        return {};
    }
    // Google's answer as the browser's bar shows it after the consent.
    std::string answer_from_google() {
        httplib::SSLClient consent(google.address(), 443);
        consent.enable_server_certificate_verification(false);
        auto got = consent.Get(address().substr(std::string("https://accounts.google.com").size()),
                               httplib::Headers{{"Host", "accounts.google.com"}});
        return got && got->status == 302 ? got->get_header_value("Location") : std::string();
    }
    // The page's values for the open input reach the agent; the bot's first word after
    // them comes back.
    testing::Sent enter(const std::string& text) {
        auto before = sent().size();
        SealValues values{.kind = "yt_url", .chat = CLOUD_OWNER, .conversation = &dialog()};
        values.fields = {{"yt_url", text}};
        link.run([&]() -> awaitable<void> { co_await env->seal_appliers.at("yt_url")(*env, values); },
                 std::chrono::seconds(30));
        return sent().size() > before ? sent()[before] : testing::Sent{};
    }
    telegram::Conversation& dialog() { return env->conversations.at(CLOUD_OWNER, CLOUD_OWNER); }
    json record() {
        auto found = ctx.agent->vault().get("youtube");
        return found ? *found : json();
    }

    FakeYouTube youtube;
    testing::FakeGoogle google;
    std::shared_ptr<net::Client> http;
    std::unique_ptr<InputDesk> desk;
};

std::string cloud_with_query(const std::string& address, const std::string& name, const std::string& value) {
    boost::urls::url url(address);
    if (value.empty()) {
        url.params().erase(name);
    } else {
        url.params().set(name, value);
    }
    return std::string(url.buffer());
}

TEST(YouTubeCloud, TheAddressComesThroughTheSealedPageAndOnlyTheCurrentOne) {
    CloudWorld w;
    testing::LogCapture log;
    w.send(CLOUD_OWNER, "/setup_youtube");
    std::string address = w.address();
    ASSERT_EQ(address.rfind("https://accounts.google.com/o/oauth2/auth?", 0), 0u);
    auto opened = w.desk->opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["kind"], "yt_url");
    EXPECT_EQ(opened[0]["hint"], "Адрес из браузера после входа в Google");
    auto said = w.sent();
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[said.size() - 2].visible().rfind(CLOUD_LINK_HEAD, 0), 0u) << said[said.size() - 2].visible();
    EXPECT_NE(said.back().text.find("🔐 Адрес из строки браузера вводится не в чате"), std::string::npos);
    EXPECT_EQ(state_of(w.dialog()), State::setup_yt_code);
    EXPECT_FALSE(yt_login_running()) << "nothing listens on the host";

    std::string back = w.answer_from_google();
    ASSERT_EQ(back.rfind("http://localhost:8765/?", 0), 0u) << back;

    // Pasted into the chat it is gone at once and nothing is exchanged.
    auto deleted = w.telegram.seen("deleteMessage").size();
    w.send(CLOUD_OWNER, back);
    EXPECT_EQ(w.telegram.seen("deleteMessage").size(), deleted + 1);

    struct Refused {
        const char* name;
        std::string text;
        const char* answer;
        bool again;
    };
    const Refused refused[] = {
        {"no code in it", "http://localhost:8765/?scope=youtube", CLOUD_BAD_URL, true},
        {"a forged state", cloud_with_query(back, "state", "forged"), CLOUD_NO_FLOW, false},
        {"no state", cloud_with_query(back, "state", ""), CLOUD_NO_FLOW, false},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto answer = w.enter(r.text);
        EXPECT_EQ(answer.visible(), r.answer);
        EXPECT_EQ(answer.markup.dump().find("seal:yt_url") != std::string::npos, r.again);
    }
    EXPECT_EQ(w.google.count("POST", "/token"), 0);
    EXPECT_TRUE(w.record().is_null());

    // The right state with a code Google does not know: refused at the exchange.
    auto wrong = w.enter(cloud_with_query(back, "code", "4/not-issued"));
    EXPECT_EQ(wrong.visible(), "Ответа от Google так и не дождался. Нажмите «YouTube» внизу и начните заново.");
    EXPECT_TRUE(log.contains("Google не принял код: SigninRefused"));
    EXPECT_TRUE(w.record().is_null());

    auto connected = w.enter("  " + back + "\n");
    EXPECT_EQ(connected.visible().rfind("✅ YouTube подключён.", 0), 0u) << connected.visible();
    EXPECT_TRUE(w.wait([&] { return w.record().contains("token"); }));
    EXPECT_EQ(w.record()["token"]["refresh_token"], FakeYouTube::REFRESH);
    EXPECT_EQ(w.google.exchanged(), 1);
    EXPECT_EQ(w.google.pkce_refusals(), 0);
    EXPECT_EQ(w.meta("yt_flow_pending"), false);
    EXPECT_EQ(state_of(w.dialog()), State::none);
    EXPECT_TRUE(w.wait([&] { return w.sent().back().visible().rfind("🔑 Завёл на канале постоянный ключ", 0) == 0; }))
        << "the persistent stream is bound as on a church computer";

    // The flow is spent, as after a restart: the same address again is an old one.
    EXPECT_EQ(w.enter(back).visible(), CLOUD_NO_FLOW);
    EXPECT_EQ(w.google.exchanged(), 1);
    EXPECT_FALSE(log.contains("4/code-"));
}

}  // namespace
}  // namespace lumar::bot
