// The new-broadcast wizard against the three platform fakes: the walk from the keyboard
// button to the report, what each platform received, what the relay was handed, and the
// presses that come too late to create anything.
#include <gtest/gtest.h>

#include "agent/base/files.hpp"
#include "agent/bot/broadcast/when.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/ports.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "tests/bot/platform_world.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;
using testing::BotWorld;

const std::string TITLE = "Служение <b>& \"Пасха\"";

class Wizard : public ::testing::Test {
protected:
    // From the keyboard button to the cover menu, checking each question on the way.
    void walk_to_cover() {
        w.send(BotWorld::OWNER, BTN_NEW);
        EXPECT_EQ(p.last_text(), ASK_TITLE);
        w.send(BotWorld::OWNER, "  " + TITLE + " ");
        EXPECT_EQ(p.last_text(), ASK_PREACHER);
        w.send(BotWorld::OWNER, "Иван <Петров>");
        EXPECT_EQ(p.last_text(), WHEN_ASK);
        w.press(BotWorld::OWNER, "when:d:" + tomorrow());
        w.press(BotWorld::OWNER, "when:at:" + tomorrow() + "T10:00");
        EXPECT_EQ(state(), State::new_stream_cover);
    }
    std::string last_text() { return p.last_text(); }
    State state() { return p.state(); }
    static std::string tomorrow() { return testing::PlatformWorld::tomorrow(); }
    int creates() { return p.creates(); }

    testing::PlatformWorld p;
    BotWorld& w = *p.world;
    testing::FakeYouTube& youtube = p.youtube;
    testing::FakeRutube& rutube = p.rutube;
    testing::FakeVk& vk = p.vk;
    std::shared_ptr<testing::FakeRelay> relay = p.relay;
};

// Counts the reminders reset; the watch's other work is not this test's.
struct CountingWatch : WatchPort {
    awaitable<std::map<std::string, std::string>> health_pass() override {
        co_return std::map<std::string, std::string>{};
    }
    bool relay_stuck() const override { return false; }
    void forget_no_stream() override { ++forgotten; }
    int forgotten = 0;
};

// Whether a cover file lies anywhere in the folder.
bool any_cover(const std::filesystem::path& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it){}; it.increment(ec))
        if (it->path().filename() == "cover.jpg") return true;
    return false;
}

std::string edits_text(const testing::FakeTelegram& telegram, std::size_t i) {
    return telegram.seen("editMessageText").at(i).fields.value("text", "");
}

TEST_F(Wizard, TemplateCoverReachesEveryPlatformAndTheRelayGetsTheNewKeys) {
    // A description with a "<" in it, over YouTube's 5000 bytes (a long Russian one is
    // the platform client's own test; this one stays within what the VK stand-in reads).
    std::string desc = "Церковь <на холме>\n";
    while (desc.size() < 5400) desc += "Sabbath service 10:00, prayer 19:00. ";
    w.ctx.agent->vault().update_meta("church_desc", [&desc](const json&) { return json(desc); });
    CountingWatch watch;
    w.env->watch = &watch;
    walk_to_cover();
    auto edits = w.telegram.seen("editMessageText");
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits_text(w.telegram, 0), "Завтра: во сколько? Нажмите время или напишите своё, например «10:30».");
    EXPECT_EQ(edits_text(w.telegram, 1), "Когда: Завтра, 10:00");
    EXPECT_EQ(last_text().substr(0, std::string(COVER_MENU).size()), COVER_MENU);

    w.press(BotWorld::OWNER, "cov_tpl");
    ASSERT_EQ(w.telegram.seen("sendPhoto").size(), 1u) << w.sent()[w.sent().size() - 2].text;
    auto cover = files::read(w.dispatcher.conversations().at(BotWorld::OWNER, BotWorld::OWNER).data().value("cover", ""));
    ASSERT_TRUE(cover);
    auto confirm = w.sent().back();
    EXPECT_TRUE(confirm.html);
    EXPECT_EQ(confirm.visible(), "Создаю эфир на: YouTube, RUTUBE, VK\n«" + TITLE + "» · Иван <Петров> · " +
                                     tomorrow().substr(8, 2) + "." + tomorrow().substr(5, 2) + " 10:00\n\nПодтвердить?");

    EXPECT_EQ(watch.forgotten, 0);
    w.press(BotWorld::OWNER, "do_create");
    EXPECT_EQ(state(), State::none);
    EXPECT_EQ(watch.forgotten, 1) << "the new broadcast may be reminded of again";
    w.env->watch = nullptr;
    auto sent = w.sent();
    auto report = sent.back();
    EXPECT_FALSE(report.html) << "the title goes out as it was typed";
    EXPECT_EQ(sent[sent.size() - 2].text, CREATING);
    for (const char* line : {"🎬 Эфир «", "Создан на 3 из 3 площадок.", "▶️ YouTube: https://www.youtube.com/watch?v=",
                             "🟣 RUTUBE: https://rutube.ru/video/", "🔵 VK: https://vk.com/video-123_"})
        EXPECT_NE(report.text.find(line), std::string::npos) << line << "\n" << report.text;
    EXPECT_NE(report.text.find(TITLE), std::string::npos);
    EXPECT_NE(report.text.find("OBS ещё ни разу не присылал поток"), std::string::npos);
    EXPECT_EQ(report.text.find("vk-live-key"), std::string::npos) << "no key in the chat";

    // Each platform got the title and the very same cover in its own creation.
    auto yt_create = youtube.requests();
    auto yt_body = std::find_if(yt_create.begin(), yt_create.end(), [](const auto& r) {
        return r.method == "POST" && r.path == "/youtube/v3/liveBroadcasts";
    });
    ASSERT_NE(yt_body, yt_create.end());
    // YouTube refuses "<" and ">" and more than 5000 bytes of description.
    EXPECT_EQ(json::parse(yt_body->body)["snippet"]["title"], "Служение b& \"Пасха\"");
    std::string yt_desc = json::parse(yt_body->body)["snippet"]["description"];
    EXPECT_TRUE(yt_desc.starts_with("Церковь на холме\nSabbath")) << yt_desc.substr(0, 80);
    EXPECT_LE(yt_desc.size(), 5000u);
    EXPECT_EQ(youtube.thumbnails().size(), 1u);
    for (const auto& r : rutube.requests()) {
        if (r.path == "/api/v2/video/create/stream/") {
            EXPECT_EQ(json::parse(r.body)["title"], TITLE);
        }
        if (r.path.ends_with("/thumbnail/")) {
            EXPECT_EQ(r.files.at("file").second, *cover);
        }
    }
    EXPECT_EQ(rutube.count("POST", "/api/video/"), 1);
    for (const auto& r : vk.requests()) {
        if (r.path == "/method/video.startStreaming") {
            EXPECT_EQ(r.param("name"), TITLE);
        }
        if (r.path == "/c909/upload.php") {
            EXPECT_EQ(r.files.at("file").second, *cover);
        }
    }
    EXPECT_TRUE(vk.thumb_saved());

    // The channel got one persistent stream, and the relay the keys of this broadcast.
    auto record = w.ctx.agent->vault().get("youtube");
    ASSERT_TRUE(record);
    std::string stream = record->value("stream_id", "");
    ASSERT_FALSE(stream.empty());
    auto targets = relay->targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], (std::pair<std::string, std::pair<std::string, std::string>>{
                              "youtube", {"rtmp://a.rtmp.youtube.com/live2", youtube.stream_key(stream)}}));
    EXPECT_EQ(targets[1].first, "rutube");
    EXPECT_EQ(targets[1].second.first, testing::FakeRutube::INGEST);
    EXPECT_EQ(targets[2], (std::pair<std::string, std::pair<std::string, std::string>>{
                              "vk", {testing::FakeVk::INGEST, "vk-live-key"}}));

    auto last = w.meta("last_stream");
    EXPECT_EQ(last["title"], TITLE);
    EXPECT_EQ(last["targets"], json({"rutube", "vk", "youtube"}));
    EXPECT_EQ(last["links"].size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(last["cover"].get<std::string>()));
    EXPECT_EQ(w.ctx.lock_busy.load(), 0);

    // A second press finds the wizard gone and creates nothing.
    int made = creates();
    w.press(BotWorld::OWNER, "do_create");
    EXPECT_EQ(last_text(), WIZARD_GONE);
    EXPECT_EQ(creates(), made);
    EXPECT_EQ(relay->target_sets(), 1);
    EXPECT_EQ(w.meta("last_stream"), last);
}

TEST_F(Wizard, LatePressesCreateAndStoreNothing) {
    walk_to_cover();
    // A day button of the passed time step: nothing moves.
    std::size_t edits = w.telegram.seen("editMessageText").size();
    std::size_t messages = w.sent().size();
    w.press(BotWorld::OWNER, "when:d:" + tomorrow());
    w.press(BotWorld::OWNER, "when:now");
    EXPECT_EQ(w.telegram.seen("editMessageText").size(), edits);
    EXPECT_EQ(w.sent().size(), messages);
    EXPECT_EQ(state(), State::new_stream_cover);

    // Cancelled, then a cover button of the old menu, then the old create button.
    w.press(BotWorld::OWNER, "cancel");
    EXPECT_EQ(last_text(), CANCELLED);
    for (const char* data : {"cov_tpl", "cov_no", "cov_own", "cov_gen", "do_create"}) {
        w.press(BotWorld::OWNER, data);
        EXPECT_EQ(last_text(), WIZARD_GONE) << data;
        EXPECT_EQ(state(), State::none) << data;
    }
    EXPECT_TRUE(w.telegram.seen("sendPhoto").empty());
    EXPECT_FALSE(any_cover(w.ctx.home / "run"));
    EXPECT_EQ(creates(), 0);
    EXPECT_EQ(relay->target_sets(), 0);
    EXPECT_TRUE(w.meta("last_stream").is_null());
}

// A title of blanks is no title, and a typed time read only in part is asked again
// instead of being guessed; a time in another year shows its year at the confirmation.
TEST_F(Wizard, BlankTitlesAndTimesReadInPartAreAskedAgain) {
    w.send(BotWorld::OWNER, BTN_NEW);
    w.send(BotWorld::OWNER, " \u00a0 ");
    EXPECT_EQ(last_text(), ASK_TITLE);
    EXPECT_EQ(state(), State::new_stream_title);
    // A title YouTube would refuse is asked again at once, not lost after the creation.
    std::string long_title;
    for (int i = 0; i < 101; ++i) long_title += "ж";
    w.send(BotWorld::OWNER, long_title);
    EXPECT_EQ(last_text(), TITLE_TOO_LONG);
    EXPECT_EQ(state(), State::new_stream_title);
    w.send(BotWorld::OWNER, "Служение");
    w.send(BotWorld::OWNER, "-");
    for (const char* typed : {"10:00 завтра", "в воскресенье в 10", "послезавтра", "завтра в 9 утра", "31.02 10:00"}) {
        w.send(BotWorld::OWNER, typed);
        EXPECT_EQ(last_text(), WHEN_BAD) << typed;
        EXPECT_EQ(state(), State::new_stream_when) << typed;
    }
    const int next_year = int(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(
                                  local_minute(std::chrono::system_clock::now()))}.year()) + 1;
    w.send(BotWorld::OWNER, "05.01." + std::to_string(next_year) + " в 10:00");
    EXPECT_EQ(state(), State::new_stream_cover);
    w.press(BotWorld::OWNER, "cov_no");
    EXPECT_NE(last_text().find("«Служение» · — · 05.01." + std::to_string(next_year) + " 10:00"), std::string::npos)
        << last_text();
}

// A creation takes as long as the slowest platform; the same person's next press does not
// wait for it, and the report still comes when the platforms are done.
TEST_F(Wizard, TheOwnersStatusIsAnsweredWhileTheCreationRuns) {
    walk_to_cover();
    w.press(BotWorld::OWNER, "cov_no");
    ASSERT_EQ(state(), State::new_stream_confirm);
    rutube.script({.method = "POST", .path_prefix = "/api/v2/video/create/stream/",
                   .delay = std::chrono::milliseconds(3000)});
    auto create = w.button(BotWorld::OWNER, "do_create");
    auto status = w.button(BotWorld::OWNER, "status");
    using clock = std::chrono::steady_clock;
    std::optional<clock::duration> checked, reported;
    w.link.run(
        [&]() -> awaitable<void> {
            const auto start = clock::now();
            w.dispatcher.feed(create);
            w.dispatcher.feed(status);
            // Looked for every 10 ms, for at most 30 s.
            for (int i = 0; i < 3000 && !(checked && reported && w.dispatcher.running() == 0 && w.env->long_tasks == 0);
                 ++i) {
                for (const auto& m : w.sent()) {
                    if (!checked && m.chat == BotWorld::OWNER && m.text == CHECKING) checked = clock::now() - start;
                    if (!reported && m.text.find("Создан на 3 из 3 площадок.") != std::string::npos)
                        reported = clock::now() - start;
                }
                co_await sleep_for(std::chrono::milliseconds(10));
            }
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(checked && reported);
    EXPECT_LT(*checked, std::chrono::seconds(1));
    EXPECT_LT(*checked, *reported) << "the status press waited for the creation";
    EXPECT_EQ(w.ctx.lock_busy.load(), 0);
}

// Without a relay here OBS pushes to one platform only; the chat passes a server that
// is not Telegram's (this world's route is an address of its own), so the push address
// and its key stay on the computer.
TEST_F(Wizard, WithoutARelayTheKeyStaysOnTheComputer) {
    w.ctx.relay = nullptr;
    walk_to_cover();
    w.press(BotWorld::OWNER, "cov_no");
    w.press(BotWorld::OWNER, "do_create");
    auto report = w.sent().back().text;
    EXPECT_NE(report.find("Создан на 3 из 3 площадок."), std::string::npos) << report;
    EXPECT_NE(report.find("Ключ для OBS (YouTube) в чат не присылаю"), std::string::npos) << report;
    auto stored = w.meta("obs_key");
    EXPECT_EQ(stored.value("name", ""), "YouTube");
    std::string push = stored.value("push", "");
    ASSERT_EQ(push.rfind("rtmp://a.rtmp.youtube.com/live2/", 0), 0u) << push;
    std::string key = push.substr(push.rfind('/') + 1);
    for (const auto& message : w.telegram.seen())
        EXPECT_EQ(message.fields.dump().find(key), std::string::npos) << message.method;
    EXPECT_TRUE(w.meta("last_stream")["targets"].empty()) << "nothing was handed to a relay";
    EXPECT_EQ(youtube.thumbnails().size(), 0u) << "no cover was chosen";
}

}  // namespace
}  // namespace lumar::bot
