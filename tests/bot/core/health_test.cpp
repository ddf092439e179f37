/*
 * Checks the platform health model and the Russian owner texts built from it. health() turns the
 * bound platforms and a stored snapshot into a map in the order youtube, rutube, vk, and verdict,
 * status_text and status_lines read that map. card_text, card_now and card_message describe one
 * platform from its health plus a Facts record of side details. worth_telling and change_line
 * decide whether a change between an earlier and a current health is reported, and in what words.
 * Case tables name healths by their stored strings through h, and every HTML text also goes
 * through expect_html.
 */
#include "agent/bot/core/health.hpp"

#include <gtest/gtest.h>

#include "agent/bot/core/health_texts.hpp"
#include "tests/telegram/html_check.hpp"

namespace lumar::bot {
namespace {

using nlohmann::json;

// Telegram refuses a message whose HTML it cannot parse; every HTML text must pass.
void expect_html(const std::string& text) {
    auto problem = testing::html_problem(text);
    // EXPECT_FALSE builds its streamed message only when it fails, so *problem is read only when a
    // problem was found.
    EXPECT_FALSE(problem) << *problem << "\nin: " << text;
}

// Cases name healths as they are stored.
Health h(std::string_view name) {
    auto health = health_named(name);
    // A misspelt name in a case table throws and fails the test, rather than turning into some
    // default health.
    if (!health) throw std::invalid_argument(std::string(name));
    return *health;
}

std::optional<Health> maybe_h(const std::optional<std::string>& name) {
    // nullopt stands for no earlier health, as the worth_telling and change_line tables use it;
    // any name given still goes through h and may throw.
    return name ? std::optional<Health>(h(*name)) : std::nullopt;
}

std::vector<std::string> states(const HealthMap& map) {
    std::vector<std::string> out;
    // Keeps the map's order, so comparing with a case's want checks the order as well as the
    // states.
    for (const auto& [platform, state] : map) out.emplace_back(health_name(state));
    return out;
}

HealthMap map_of(const std::string& yt, const std::string& rt, const std::string& vk) {
    // Arguments follow the order health() produces, so map_of("ok", "dead", "off") has RUTUBE
    // dead.
    return {{"youtube", h(yt)}, {"rutube", h(rt)}, {"vk", h(vk)}};
}

TEST(Health, FromBoundPlatformsAndSnapshot) {
    struct Case {
        std::vector<std::string> bound;
        json snapshot;
        std::vector<std::string> want;
    };
    // An unbound platform is off whatever the snapshot says. A bound one keeps a snapshot value of
    // ok, expiring, dead or locked. It becomes unknown when its key is missing, its value is cased
    // differently, is not a string or is "off" or "unknown", or the snapshot is not an object.
    // Example: bound youtube and vk with youtube locked and vk weird gives locked, off, unknown,
    // since rutube is unbound.
    const std::vector<Case> cases = {
        {{}, json{{"youtube", "ok"}, {"rutube", "ok"}, {"vk", "ok"}}, {"off", "off", "off"}},
        {{"vk", "youtube", "rutube"},
         json{{"youtube", "ok"}, {"rutube", "expiring"}, {"vk", "dead"}},
         {"ok", "expiring", "dead"}},
        {{"rutube"}, json::object(), {"off", "unknown", "off"}},
        {{"youtube", "vk"}, json{{"youtube", "locked"}, {"vk", "weird"}}, {"locked", "off", "unknown"}},
        {{"youtube"}, json{{"youtube", "OK"}}, {"unknown", "off", "off"}},
        {{"youtube"}, json{{"youtube", 1}}, {"unknown", "off", "off"}},
        {{"youtube"}, json{{"youtube", "off"}}, {"unknown", "off", "off"}},
        {{"youtube"}, json{{"youtube", "unknown"}}, {"unknown", "off", "off"}},
        {{"youtube", "rutube"}, json(), {"unknown", "unknown", "off"}},
        {{"youtube"}, json::array({"ok"}), {"unknown", "off", "off"}},
        {{"youtube"}, json("ok"), {"unknown", "off", "off"}},
    };
    for (const auto& c : cases) {
        auto map = health(c.bound, c.snapshot);
        // The second case binds vk first, yet the map still comes out youtube, rutube, vk.
        ASSERT_EQ(map.size(), 3u);
        EXPECT_EQ(map[0].first, "youtube");
        EXPECT_EQ(map[1].first, "rutube");
        EXPECT_EQ(map[2].first, "vk");
        EXPECT_EQ(states(map), c.want) << c.snapshot.dump();
    }
    EXPECT_EQ(health_of(map_of("ok", "dead", "off"), "rutube"), Health::dead);
    for (const char* name : {"off", "ok", "expiring", "unknown", "dead", "locked"}) {
        EXPECT_EQ(health_name(h(name)), name);
    }
    // Names match case-sensitively, the same rule that makes a snapshot "OK" unknown.
    EXPECT_EQ(health_named("OK"), std::nullopt);
}

TEST(Health, VerdictTakesTheMostAlarmingState) {
    struct Case {
        HealthMap map;
        std::string state;
        std::string note;
    };
    // Rank from the cases: locked beats dead, dead beats attention (unknown or expiring), and
    // attention beats ok. Off counts only when every platform is off, which gives setup. The note
    // lists just the platforms in the winning state: dead, expiring, dead gives dead with YouTube
    // and VK, and ok, off, ok gives ok with YouTube and VK.
    const std::vector<Case> cases = {
        {map_of("off", "off", "off"), "setup", "площадки ещё не подключены"},
        {map_of("dead", "locked", "ok"), "locked", "заперто, откройте с телефона"},
        {map_of("dead", "expiring", "dead"), "dead", "отвалилась: YouTube, VK"},
        {map_of("unknown", "ok", "expiring"), "attention", "проверьте: YouTube, VK"},
        {map_of("off", "unknown", "off"), "attention", "проверьте: RUTUBE"},
        {map_of("ok", "off", "ok"), "ok", "площадки: YouTube, VK"},
    };
    for (const auto& c : cases) {
        auto v = verdict(c.map);
        EXPECT_EQ(v.state, c.state) << c.note;
        EXPECT_EQ(v.note, c.note);
    }
}

TEST(Health, ColourWordAndButtonPerHealth) {
    struct Case {
        std::string health, color, word, action;
    };
    // Dead offers Fix, off offers Connect, the working or doubtful states offer Reconnect, and
    // locked has an empty action, so no button.
    const std::vector<Case> cases = {
        {"ok", "🟢", "работает", "🔁 Переподключить"},
        {"expiring", "🟡", "скоро протухнет", "🔁 Переподключить"},
        {"unknown", "🟡", "не смог проверить", "🔁 Переподключить"},
        {"dead", "🔴", "отвалилась", "🔧 Починить"},
        {"off", "⚪", "не подключена", "🔌 Подключить"},
        {"locked", "🔒", "заперто", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(color(h(c.health)), c.color) << c.health;
        EXPECT_EQ(word(h(c.health)), c.word) << c.health;
        EXPECT_EQ(action(h(c.health)), c.action) << c.health;
    }
    EXPECT_EQ(fix_data("rutube"), "sts:fix:rutube");
    // The button text is the health's colour, a space and the platform title.
    EXPECT_EQ(platform_button("rutube", Health::expiring), "🟡 RUTUBE");
    EXPECT_EQ(platform_title("youtube"), "YouTube");
    EXPECT_EQ(platform_title("rutube"), "RUTUBE");
    EXPECT_EQ(platform_title("vk"), "VK");
}

struct CardCase {
    std::string platform;
    std::string health;
    Facts facts;
    std::string want;       // a sentence the body must hold
    // Empty by default, which skips the absence check.
    std::string never{};    // and one it must not
};

// Only the VK fields are set; the other facts keep their defaults.
Facts with_way(std::string way, std::string group = "", std::string watch = "") {
    Facts f;
    f.vk_way = std::move(way);
    f.vk_group = std::move(group);
    f.vk_last_watch = std::move(watch);
    return f;
}

Facts until(std::string date, long long days) {
    Facts f;
    // A date as printed and the whole days left; 0 days turns into "less than a day" in the
    // expiring text.
    f.rt_until = std::make_pair(std::move(date), days);
    return f;
}

Facts cloud() {
    Facts f;
    f.cloud = true;
    return f;
}

TEST(Health, CardBodyPerPlatformAndHealth) {
    Facts none;
    Facts permanent;
    // Marks an attached permanent stream; the YouTube ok case checks that its line is absent while
    // this is unset.
    permanent.yt_permanent_stream = true;
    // Cloud mode swaps host-side steps for the input page, and the RUTUBE and YouTube repair texts
    // become RT_FIX and YT_FIX. For VK, "dress" and "key" share one dead reason, and an empty way
    // means VK does not answer. An unrecognised working way reads as connected earlier. The
    // last-watch link is shown for the dress way, with & escaped to &amp;, and left out for the
    // key way.
    const std::vector<CardCase> cases = {
        {"youtube", "locked", none, LOCK_CARD},
        {"rutube", "locked", cloud(), LOCK_CARD},
        {"youtube", "off", none, "пришлю ссылку. Откройте её в браузере на компьютере", "странице ввода"},
        {"vk", "off", none, "Обычный — «Через VK»: понадобятся постоянный ключ"},
        {"rutube", "off", none, "откроется окно RUTUBE. Войдите в аккаунт канала церкви"},
        {"rutube", "unknown", none, "Не смог понять, до какого числа действует вход."},
        {"youtube", "unknown", none, "Возможно, моргнула связь. Проверьте ещё раз через минуту"},
        {"vk", "unknown", none, "Возможно, моргнула связь."},
        {"rutube", "ok", until("07.03", 40), "Вход действует до 07.03 и продлевается сам, заранее."},
        {"rutube", "ok", none, "Вход действует и продлевается сам"},
        {"rutube", "expiring", until("07.03", 3), "Вход действует до 07.03 — осталось 3 дн. Обычно он"},
        {"rutube", "expiring", until("17.01", 1), "до 17.01 — осталось 1 дн. Обычно"},
        {"rutube", "expiring", until("16.01", 0), "Вход действует до 16.01 — осталось меньше суток. Обычно"},
        {"rutube", "dead", none, "RUTUBE больше не пускает бота в Студию канала — вход устарел."},
        {"youtube", "dead", none, "Нажмите «Починить» — пришлю ссылку: откройте её на компьютере"},
        {"youtube", "ok", none, "Канал подключён, вход продлевается сам.", "постоянному потоку"},
        {"youtube", "expiring", permanent, "\nЭфиры цепляются к постоянному потоку — ключ в OBS менять не нужно."},
        // Cloud mode replaces what would send the owner to a window or browser on the host.
        {"youtube", "off", cloud(), "пришлю ссылку и страницу ввода"},
        {"rutube", "off", cloud(), "пришлю страницу ввода и скажу, какие значения взять", "окно RUTUBE"},
        {"rutube", "dead", cloud(), RT_FIX},
        {"rutube", "expiring", cloud(), RT_FIX},
        {"youtube", "dead", cloud(), YT_FIX},
        {"vk", "off", cloud(), "Обычный — «Через VK»"},
        {"rutube", "ok", cloud(), "Вход действует"},
        // VK: the reason by way, then the same repair advice.
        {"vk", "dead", with_way("dress"), "Потерялись адрес сервера или ключ трансляции. Нажмите «Починить» и"},
        {"vk", "dead", with_way("key"), "Потерялись адрес сервера или ключ трансляции."},
        {"vk", "dead", with_way("miniapp"), "адрес сообщества потерялся. Нажмите «Починить»"},
        {"vk", "dead", with_way("token"), "VK не принял старый доступ"},
        {"vk", "dead", with_way(""), "VK не отвечает боту. Нажмите «Починить»"},
        // VK working: the way, the community and what is missing.
        {"vk", "ok", with_way("key", "123"), "Подключён ключом трансляции — эфир начинается сам, как только пойдёт "
                                             "поток.\nСообщество: vk.com/club123"},
        {"vk", "ok", with_way("dress"), "\nСообщество не указано — поток в VK идёт", "Сообщество: "},
        {"vk", "expiring", with_way("dress", "church", "https://vk.com/video-1_2?a=1&b=2"),
         "«Оформить эфир в VK» ставит ему название, описание и обложку.\nСообщество: vk.com/church\n"
         "Последний эфир там: https://vk.com/video-1_2?a=1&amp;b=2",
         "не указано"},
        {"vk", "ok", with_way("miniapp", "", "https://vk.com/v"),
         "Подключён через VK, без ключа трансляции — на каждый эфир присылаю кнопку, и эфир в VK создаётся по её "
         "нажатию.\nЕсть ключ трансляции из студии VK?",
         "Сообщество не указано"},
        {"vk", "ok", with_way("key", "", "https://vk.com/v"), "Подключён ключом", "Последний эфир"},
        {"vk", "ok", with_way("token"), "Подключён старым доступом."},
        {"vk", "ok", with_way("whatever"), "Подключён ранее."},
    };
    for (const auto& c : cases) {
        auto text = card_text(c.platform, h(c.health), c.facts);
        // Every body opens with the bold title, colour and word, e.g. "<b>RUTUBE</b>: 🟡 скоро
        // протухнет.\n" for RUTUBE expiring.
        std::string head =
            "<b>" + platform_title(c.platform) + "</b>: " + color(h(c.health)) + " " + word(h(c.health)) + ".\n";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_NE(text.find(c.want), std::string::npos) << c.platform << " " << c.health << ":\n" << text;
        if (!c.never.empty()) {
            EXPECT_EQ(text.find(c.never), std::string::npos) << text;
        }
        expect_html(text);
    }
}

TEST(Health, CardTailAndWholeMessage) {
    Facts f;
    // The name carries <, > and & so that the tail's escaping is checked.
    f.rt_channel = "Храм <Св. Троицы> & приход";
    f.held = {"rutube"};
    f.shared = true;

    // The tail names the escaped channel and, since RUTUBE is held, adds a pause line. Off with a
    // hold gives HELD_CARD alone, and YouTube here gives an empty tail.
    auto tail = card_now("rutube", Health::ok, f);
    EXPECT_EQ(tail.rfind("\nRUTUBE: канал «Храм &lt;Св. Троицы&gt; &amp; приход».\n⏸ Сейчас поток на неё", 0), 0u)
        << tail;
    EXPECT_EQ(card_now("rutube", Health::off, f), HELD_CARD);
    EXPECT_EQ(card_now("youtube", Health::ok, f), "");

    // The owner: body, tail, and the page hint only where the page can connect or fix.
    auto dead = card_message("rutube", Health::dead, f, false);
    // For the owner a message is body, then tail, then PAGE_HINT. The hint appears for dead and
    // off but not ok, only while shared is set, and not in cloud mode, as the next checks show.
    EXPECT_EQ(dead, card_text("rutube", Health::dead, f) + tail + PAGE_HINT);
    expect_html(dead);
    EXPECT_TRUE(card_message("youtube", Health::off, f, false).ends_with(PAGE_HINT));
    EXPECT_EQ(card_message("youtube", Health::ok, f, false).find("странице настройки"), std::string::npos);
    Facts own = f;
    own.shared = false;
    EXPECT_EQ(card_message("youtube", Health::dead, own, false).find("странице настройки"), std::string::npos);
    Facts in_cloud = f;
    in_cloud.cloud = true;
    EXPECT_EQ(card_message("vk", Health::off, in_cloud, false).find("странице настройки"), std::string::npos);

    // A helper: no page hint, and who connects platforms instead of a button.
    auto helper = card_message("rutube", Health::dead, f, true);
    EXPECT_EQ(helper, card_text("rutube", Health::dead, f) + tail + "\n\nПодключает и чинит площадки хозяин церкви.");
    expect_html(helper);
    auto helper_locked = card_message("vk", Health::locked, f, true);
    // A locked platform shown to a helper keeps both the lock card and the helper card; shown to
    // the owner it is a single lead line instead.
    EXPECT_NE(helper_locked.find(LOCK_CARD), std::string::npos);
    EXPECT_NE(helper_locked.find(HELPER_CARD), std::string::npos);

    // The owner of a locked platform gets the lead of the phone lock offer.
    EXPECT_EQ(card_message("rutube", Health::locked, f, false),
              "🔒 RUTUBE: заперто. Площадка подключена, а её ключ заперт замком с телефона. Откройте замок, и "
              "площадка заработает.");
}

TEST(Health, StatusScreenHeadLine) {
    struct Case {
        HealthMap map;
        std::string head;
    };
    // All off asks to connect, and locked wins over dead. Attention lists dead and unknown
    // platforms together, and expiring alone still needs attention.
    const std::vector<Case> cases = {
        {map_of("off", "off", "off"), "Ни одна площадка ещё не подключена. Нажмите на нужную внизу — подключим."},
        {map_of("dead", "locked", "off"), "🔒 Заперто: ключи площадок закрыты замком с телефона."},
        {map_of("dead", "ok", "unknown"),
         "Нужно внимание: YouTube, VK. Нажмите на площадку внизу — расскажу, что с ней, и дам кнопку."},
        {map_of("ok", "expiring", "off"), "Нужно внимание: RUTUBE."},
        {map_of("ok", "ok", "off"), "Всё в порядке. Нажмите на площадку внизу — расскажу подробнее."},
    };
    Facts f;
    f.now_hhmm = "09:05";
    f.version = "1.4.2";
    for (const auto& c : cases) {
        auto text = status_text(c.map, f);
        // The screen is a header with the check time, the platform lines, a blank line and the
        // head, and every case ends with the agent version.
        std::string top = "📡 <b>Площадки</b> · проверил в 09:05\n" + status_lines(c.map, f) + "\n\n" + c.head;
        EXPECT_EQ(text.rfind(top, 0), 0u) << text;
        EXPECT_TRUE(text.ends_with("\n\nВерсия агента: 1.4.2")) << text;
        expect_html(text);
    }
}

TEST(Health, StatusScreenVkBalanceAndOwnKey) {
    Facts f;
    f.now_hhmm = "18:30";
    f.version = "2.0";
    f.vk_way = "miniapp";
    // The miniapp line follows the head while VK is not off; with VK off the "🔵 VK" line is gone.
    auto plain = status_text(map_of("ok", "off", "ok"), f);
    EXPECT_NE(plain.find("подробнее.\n🔵 VK подключён без ключа трансляции: эфир создаётся кнопкой на каждый эфир."),
              std::string::npos)
        << plain;
    EXPECT_EQ(plain.find("Талант"), std::string::npos);
    EXPECT_EQ(plain.find("ВАШЕМ"), std::string::npos);
    EXPECT_EQ(status_text(map_of("ok", "off", "off"), f).find("🔵 VK"), std::string::npos);

    // An empty way falls back to "connected earlier" even with VK dead, and the talent balance and
    // own-key note appear once those facts are set.
    f.vk_way = "";
    f.zivaz = 120;
    f.own_ai_key = true;
    auto full = status_text(map_of("off", "off", "dead"), f);
    EXPECT_NE(full.find("🔵 VK подключён ранее.\n\n<b>Талант:</b> 120 лепт (обложка нейросетью — 8, по шаблону — "
                        "бесплатно)\nОбложки рисуются на ВАШЕМ кабинете — лепты за них не берутся.\n\nВерсия агента: "
                        "2.0"),
              std::string::npos)
        << full;
    expect_html(full);
}

TEST(Health, StatusLinesEscapeChannelAndShowHolds) {
    Facts f;
    f.rt_channel = "Церковь <Благодать>";
    f.held = {"vk", "youtube"};
    auto map = map_of("dead", "ok", "unknown");

    // Held platforms get an indented pause line under their own. The channel goes only on the
    // RUTUBE line and is escaped unless the third argument is false.
    EXPECT_EQ(status_lines(map, f),
              "🔴 YouTube — отвалилась\n    ⏸ остановлена вручную до конца эфира\n"
              "🟢 RUTUBE — работает · канал «Церковь &lt;Благодать&gt;»\n"
              "🟡 VK — не смог проверить\n    ⏸ остановлена вручную до конца эфира");
    EXPECT_NE(status_lines(map, f, false).find("🟢 RUTUBE — работает · канал «Церковь <Благодать>»\n"),
              std::string::npos);
    expect_html(status_text(map, f));

    // Nothing held, and no channel words where the login is off or locked.
    Facts quiet;
    quiet.rt_channel = "Храм";
    // With RUTUBE locked or off, the channel words are dropped.
    EXPECT_EQ(status_lines(map_of("off", "locked", "ok"), quiet),
              "⚪ YouTube — не подключена\n🔒 RUTUBE — заперто\n🟢 VK — работает");
    EXPECT_EQ(status_lines(map_of("off", "off", "off"), quiet).find("Храм"), std::string::npos);
}

TEST(Health, ChannelWordsAndVkCommunity) {
    // An empty current name gives nothing even with an earlier one, and braces in a name are kept
    // as typed.
    EXPECT_EQ(rt_channel_words("", "Старый"), "");
    EXPECT_EQ(rt_channel_words("Новый", ""), "канал «Новый»");
    EXPECT_EQ(rt_channel_words("Новый", "Старый"), "канал «Новый» (раньше был «Старый»)");
    EXPECT_EQ(rt_channel_words("{previous}", "x"), "канал «{previous}» (раньше был «x»)");

    EXPECT_EQ(vk_where(""), "");
    // A numeric id, with or without a leading minus, becomes clubN; a short name is used as is,
    // HTML-escaped.
    EXPECT_EQ(vk_where("229876"), "\nСообщество: vk.com/club229876");
    EXPECT_EQ(vk_where("-229876"), "\nСообщество: vk.com/club229876");
    EXPECT_EQ(vk_where("hram_troitsy"), "\nСообщество: vk.com/hram_troitsy");
    EXPECT_EQ(vk_where("a<b\"c"), "\nСообщество: vk.com/a&lt;b&quot;c");
    EXPECT_EQ(html_escape("a & <b> \"c\""), "a &amp; &lt;b&gt; &quot;c&quot;");
}

TEST(Health, ChannelInCreationReport) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    // An id is 32 lowercase hex characters after /video/, ending at a slash or ?; uppercase, 31
    // characters or a channel path give an empty string.
    EXPECT_EQ(rt_video_id("https://rutube.ru/video/" + id + "/"), id);
    EXPECT_EQ(rt_video_id("https://rutube.ru/video/" + id + "?t=1"), id);
    EXPECT_EQ(rt_video_id("https://rutube.ru/video/0123456789ABCDEF0123456789abcdef/"), "");
    EXPECT_EQ(rt_video_id("https://rutube.ru/video/" + id.substr(1) + "/"), "");
    EXPECT_EQ(rt_video_id("https://rutube.ru/channel/" + id + "/"), "");

    const std::string report = "✅ Эфир создан\n▶️ YouTube: https://y/1\n🟣 RUTUBE: https://r/2\n🔵 VK: готово";
    // The channel line goes right after the line that starts with the RUTUBE mark, unescaped. An
    // empty channel, or a mark only in mid-line, leaves the report unchanged.
    EXPECT_EQ(rt_channel_in_report(report, "канал «<Храм>»"),
              "✅ Эфир создан\n▶️ YouTube: https://y/1\n🟣 RUTUBE: https://r/2\n🟣 RUTUBE: канал «<Храм>»\n"
              "🔵 VK: готово");
    EXPECT_EQ(rt_channel_in_report("🟣 RUTUBE: https://r/2", "канал «Храм»"),
              "🟣 RUTUBE: https://r/2\n🟣 RUTUBE: канал «Храм»");
    EXPECT_EQ(rt_channel_in_report(report, ""), report);
    EXPECT_EQ(rt_channel_in_report("▶️ YouTube: https://y/1\nпро 🟣 RUTUBE: нет", "канал «Храм»"),
              "▶️ YouTube: https://y/1\nпро 🟣 RUTUBE: нет");
}

TEST(Health, WorthTellingFromWhatWasShown) {
    using O = std::optional<std::string>;
    struct Case {
        O old;
        std::string now;
        bool tell;
    };
    // Moves between ok and unknown, and from ok to or from locked, stay quiet, as does a first ok
    // or off. Every arrival at dead or expiring in the table is told, as are off to ok, ok to off
    // and dead to ok.
    const std::vector<Case> cases = {
        {"ok", "ok", false},
        {"ok", "unknown", false},
        {"unknown", "ok", false},
        {"unknown", "dead", true},
        {"unknown", "expiring", true},
        {"locked", "ok", false},
        {"locked", "dead", true},
        {"ok", "locked", false},
        {std::nullopt, "ok", false},
        {std::nullopt, "off", false},
        {std::nullopt, "dead", true},
        {std::nullopt, "expiring", true},
        {"off", "ok", true},
        {"ok", "off", true},
        {"dead", "ok", true},
        {"ok", "expiring", true},
        {"expiring", "dead", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(worth_telling(maybe_h(c.old), h(c.now)), c.tell) << c.old.value_or("(none)") << " → " << c.now;
    }
}

TEST(Health, ChangeLines) {
    using O = std::optional<std::string>;
    struct Case {
        std::string platform;
        O old;
        std::string now;
        bool hint;
        std::string line;
    };
    // The hint names the button to press for dead, expiring and off, while the locked and unknown
    // lines carry no button even when asked. A return from dead or expiring reads as fine again,
    // from off as connected, and from unknown or nothing as working.
    const std::vector<Case> cases = {
        {"rutube", "unknown", "dead", true, "🔴 RUTUBE отвалился — нажмите «🔴 RUTUBE» внизу, чтобы починить."},
        {"rutube", "ok", "dead", false, "🔴 RUTUBE отвалился."},
        {"youtube", std::nullopt, "expiring", true,
         "🟡 YouTube: вход скоро устареет и сам не продлился — нажмите «🟡 YouTube» внизу, чтобы обновить заранее."},
        {"youtube", "ok", "expiring", false, "🟡 YouTube: вход скоро устареет и сам не продлился."},
        {"vk", "ok", "off", true, "⚪ VK больше не подключён — нажмите «⚪ VK» внизу, чтобы подключить."},
        {"vk", "ok", "off", false, "⚪ VK больше не подключён."},
        {"vk", "ok", "locked", true, "🔒 VK: заперто."},
        {"vk", "ok", "unknown", true, "🟡 VK: не смог проверить — возможно, моргнула связь."},
        {"rutube", "dead", "ok", true, "🟢 RUTUBE снова в порядке."},
        {"rutube", "expiring", "ok", true, "🟢 RUTUBE снова в порядке."},
        {"youtube", "off", "ok", true, "🟢 YouTube подключён."},
        {"youtube", "unknown", "ok", true, "🟢 YouTube работает."},
        {"youtube", std::nullopt, "ok", false, "🟢 YouTube работает."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(change_line(c.platform, maybe_h(c.old), h(c.now), c.hint), c.line);
    }
}

}  // namespace
}  // namespace lumar::bot
