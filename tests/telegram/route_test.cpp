/*
 * Tests the Route that carries bot traffic either straight to a Telegram base or through the
 * service's relay and shared-bot gateway. It uses a fake Telegram, a fake service and a Link
 * harness whose clock, sleeps and recorded events the tests drive. Each test builds RouteOptions,
 * runs connect or bot calls inside link.run, then checks the mode, the alive state, the describe()
 * line, the tray note and the events. connect_until_pause stops a connect at its first sleep, so
 * the first choice of path can be read without the back-off loop. Throughout, the agent key must
 * never reach Telegram and the bot token must never reach the log.
 */
#include "agent/telegram/route.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "agent/telegram/errors.hpp"
#include "agent/telegram/route_glue.hpp"
#include "agent/telegram/texts.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/telegram/fake_service.hpp"
#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/harness.hpp"

namespace lumar::telegram {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::FakeTelegram;
using testing::Link;

// The agent key that rows and tests register with the fake service through know_key; rows with an
// empty key stand for a computer that is not paired.
const std::string KEY = "agent-key-7f3a";

// A base on a port from free_port that nothing serves, so the direct path fails at once; the tests
// expect it to surface as ConnectionRefusedError.
std::string dead_base() { return "http://127.0.0.1:" + std::to_string(testing::free_port()); }

// A port that takes connections and never answers: a provider's black hole.
class SilentPort {
public:
    // The address is value-initialised, so sin_port is 0 and bind lets the kernel pick a free
    // loopback port, which getsockname reads back. listen makes the kernel complete handshakes,
    // but nothing ever accepts or reads, so a client only gives up at its own timeout. Any failed
    // step throws, so no test runs against an unusable port.
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no silent port");
        // Kept in host order so base() can print it.
        port_ = ntohs(addr.sin_port);
    }
    // Closing the listener ends the black hole, so the object must outlive every Link that probes
    // base().
    ~SilentPort() { ::close(fd_); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

// Thrown from the sleep hook to unwind the running coroutine at its first pause.
struct PauseReached {};

// Runs connect until it returns or takes its first pause.
bool connect_until_pause(Link& link) {
    // The first sleep throws out of connect; the catch below relies on link.run letting the
    // exception pass out to here.
    link.on_sleep = [] { throw PauseReached{}; };
    bool returned = false;
    try {
        link.run([&]() -> awaitable<void> {
            co_await link.route->connect(*link.bot);
            // Set only when connect finishes without ever sleeping, so false means connect went
            // into its retry pauses, for example when no path answered or the bot key was refused.
            returned = true;
        });
    } catch (const PauseReached&) {
    }
    // Cleared so that later runs on the same Link sleep normally instead of throwing.
    link.on_sleep = nullptr;
    return returned;
}

int count(const std::vector<RouteEvent>& events, RouteEvent e) {
    return static_cast<int>(std::count(events.begin(), events.end(), e));
}

// Counts every getMe the fake saw, whether it came direct or through the relay, since the fake
// service forwards to the same fake Telegram.
std::size_t get_me_calls(const FakeTelegram& t) { return t.seen("getMe").size(); }

// Each row sets the direct path (open or refusing), the relay's behaviour, the stored agent key,
// the override, shared and prefer. It expects whether connect returned before a pause, the
// resulting mode, the describe state, the line and the tray note. In "forced direct" the override
// wins over a remembered relay, so a dead direct path gives DOWN_TEXT although the relay would
// work.
TEST(RouteChoice, Table) {
    enum Direct { open, dead };
    enum Relay { knows_key, refuses, broken };
    struct Case {
        const char* name;
        Direct direct;
        Relay relay;
        std::string key;
        std::string override_text;
        bool shared;
        std::string prefer;
        bool connected;
        RouteMode mode;
        // nullopt means the route has not yet decided whether it is alive, as in "shared, not
        // paired", where no gateway request is made at all.
        std::optional<bool> state;
        std::string line;
        std::string note;
    } cases[] = {
        {"direct open", open, knows_key, KEY, "", false, "", true, RouteMode::direct, true, ALIVE_DIRECT_TEXT,
         TRAY_NOTE},
        {"direct blocked", dead, knows_key, KEY, "", false, "", true, RouteMode::relay, true, ALIVE_RELAY_TEXT,
         TRAY_NOTE},
        {"remembered relay", open, knows_key, KEY, "", false, "relay", true, RouteMode::relay, true,
         ALIVE_RELAY_TEXT, TRAY_NOTE},
        {"blocked, not paired", dead, refuses, "", "", false, "", false, RouteMode::direct, false, REFUSED_TEXT_NEW,
         REFUSED_NOTE_NEW},
        {"blocked, key refused", dead, refuses, KEY, "", false, "", false, RouteMode::direct, false,
         REFUSED_TEXT_OFF, REFUSED_NOTE_OFF},
        {"nothing answers", dead, broken, KEY, "", false, "", false, RouteMode::direct, false, DOWN_TEXT, TRAY_NOTE},
        {"forced direct", dead, knows_key, KEY, "direct", false, "relay", false, RouteMode::direct, false,
         DOWN_TEXT, TRAY_NOTE},
        {"forced relay", open, knows_key, KEY, "relay", false, "", true, RouteMode::relay, true, ALIVE_RELAY_TEXT,
         TRAY_NOTE},
        {"shared, paired", dead, knows_key, KEY, "direct", true, "", true, RouteMode::relay, true, ALIVE_RELAY_TEXT,
         TRAY_NOTE},
        {"shared, not paired", open, knows_key, "", "", true, "", true, RouteMode::relay, std::nullopt,
         SHARED_NEW_TEXT, SHARED_NEW_NOTE},
        {"shared, key unknown", open, refuses, KEY, "", true, "", false, RouteMode::relay, false, SHARED_OFF_TEXT,
         SHARED_OFF_NOTE},
    };
    // Each row gets its own fakes and Link, so no counters or known keys leak between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTelegram telegram;
        FakeService service(telegram);
        // Only knows_key rows register the key, so refuses rows get the service's 401, and broken
        // rows get a 502 from every service path.
        if (c.relay == knows_key) service.know_key(KEY);
        service.set_broken(c.relay == broken);
        // Copied into a local that lives through the row, because the agent_key lambda captures it
        // by reference.
        std::string key = c.key;
        Link link{RouteOptions{.token = telegram.token(),
                               .server = service.server(),
                               .override_text = c.override_text,
                               .shared = c.shared,
                               .prefer = c.prefer,
                               .agent_key = [&] { return key; },
                               .direct_base = c.direct == open ? telegram.base() : dead_base()}};
        EXPECT_EQ(connect_until_pause(link), c.connected);
        EXPECT_EQ(link.route->mode(), c.mode);
        auto d = link.route->describe();
        EXPECT_EQ(d.state, c.state);
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(link.route->tray_note(), c.note);
        // Shared rows that connected with a key must have learned the bot's identity through the
        // gateway, so me() carries the fake's name.
        if (c.connected && c.shared && !key.empty()) {
            EXPECT_EQ(link.bot->me()->username, FakeTelegram::BOT_NAME);
        }
        // Without an agent key the shared route must not contact the gateway even once.
        if (c.shared && key.empty()) {
            EXPECT_EQ(service.gateway_calls(), 0);
        }
        EXPECT_FALSE(telegram.saw_agent_key()) << "the agent key never reaches Telegram";
    }
}

// On the first start direct is black-holed, so the probe waits out probe_timeout and the route
// moves to the relay, which on_change records as the remembered path. On the next start, prefer
// asks the relay first and keeps it, even though direct is open again.
TEST(RouteChoice, WithDirectBlackHoledTheFirstStartFindsTheRelayAndTheNextStartTriesItFirst) {
    FakeTelegram telegram;
    FakeService service(telegram);
    service.know_key(KEY);
    testing::LogCapture log;
    std::string remembered;
    SilentPort black_hole;
    {
        // Scoped so the first Link is destroyed before the next start runs against the same fakes.
        Link first{RouteOptions{.token = telegram.token(),
                                .server = service.server(),
                                .on_change = [&](Route& r, RouteEvent) {
                                    // alive() is an optional<bool>, so this records a path only
                                    // once the route is confirmed alive, never when it is unknown
                                    // or down.
                                    if (r.alive() == true) remembered = r.mode() == RouteMode::relay ? "relay" : "direct";
                                },
                                .agent_key = [] { return KEY; },
                                .direct_base = black_hole.base(),
                                .probe_timeout = 300ms}};
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(connect_until_pause(first));
        // Only a lower bound: it shows that the direct probe waited out the timeout rather than
        // failing fast.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms) << "direct was waited for up to the probe limit";
        // Exactly one switch and then up, with no down in between, because the relay answered as
        // soon as direct timed out.
        EXPECT_EQ(first.events, (std::vector<RouteEvent>{RouteEvent::switched, RouteEvent::up}));
    }
    EXPECT_EQ(remembered, "relay");
    EXPECT_TRUE(log.contains("Телеграм напрямую не отвечает (TimeoutError) — работаю через сервер Лумара"));

    // Direct is open again, but the remembered relay is asked first and kept.
    auto direct_before = get_me_calls(telegram);
    Link next{RouteOptions{.token = telegram.token(),
                           .server = service.server(),
                           .prefer = remembered,
                           .agent_key = [] { return KEY; },
                           .direct_base = telegram.base()}};
    ASSERT_TRUE(connect_until_pause(next));
    EXPECT_EQ(next.route->mode(), RouteMode::relay);
    EXPECT_TRUE(log.contains("Телеграм: работаю через сервер Лумара, как в прошлый раз"));
    // Both getMe calls of the second start reached the fake through the relay; any direct attempt
    // would have added more.
    EXPECT_EQ(get_me_calls(telegram), direct_before + 2) << "the relay's probe and the identity, both via the relay";
    // The service's counter runs over both starts, since the same FakeService serves them.
    EXPECT_EQ(service.relay_calls(), 4);
    EXPECT_FALSE(telegram.saw_agent_key());
    EXPECT_FALSE(log.contains(telegram.token()));
}

// Direct works at connect, then its fake is destroyed so every later direct request is refused.
// Each of the three sends fails with NetworkError, and after the third in a row the route switches
// to the relay. settle() waits for the switch, so the fourth send goes through the relay.
TEST(RouteRescue, ThreeFailuresInARowSwitchOnce) {
    auto direct = std::make_unique<FakeTelegram>();
    // Built with the same token, so requests relayed under the original bot key are accepted
    // behind the relay.
    FakeTelegram behind_relay(direct->token());
    FakeService service(behind_relay);
    service.know_key(KEY);
    testing::LogCapture log;
    Link link{RouteOptions{.token = direct->token(),
                           .server = service.server(),
                           .agent_key = [] { return KEY; },
                           .direct_base = direct->base()}};
    ASSERT_TRUE(connect_until_pause(link));
    ASSERT_EQ(link.route->mode(), RouteMode::direct);
    std::string token = direct->token();
    // Destroying the fake frees its port, so later direct requests are refused.
    direct.reset();  // the provider starts blocking Telegram

    std::vector<std::string> errors;
    link.run([&]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            try {
                co_await link.bot->send_message(1, "Эфир начался");
            } catch (const NetworkError& e) {
                errors.push_back(e.what());
            }
        }
        // Without this wait the fourth send could start before the switch finished.
        co_await link.route->settle();
        co_await link.bot->send_message(1, "Эфир начался");
    });
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) {
        // The error names only the error class and never the token, even though the token is part
        // of the request URL.
        EXPECT_TRUE(e.starts_with("ConnectionRefusedError: ")) << e;
        EXPECT_EQ(e.find(token), std::string::npos);
    }
    EXPECT_EQ(link.route->mode(), RouteMode::relay);
    EXPECT_EQ(count(link.events, RouteEvent::switched), 1);
    EXPECT_EQ(count(link.events, RouteEvent::down), 0) << "the other path answered at once";
    EXPECT_TRUE(log.contains(
        "Телеграм: напрямую рвётся (3 сбоя подряд, ConnectionRefusedError) — перехожу через сервер Лумара"));
    // Only the fourth message reached Telegram through the relay; the three failed sends were not
    // replayed.
    EXPECT_EQ(behind_relay.seen("sendMessage").size(), 1u);

    // A late failure of the old path changes nothing.
    link.route->failed(link.route->direct_base(), "TimeoutError");
    EXPECT_EQ(link.route->streak(), 0);
    EXPECT_EQ(link.route->mode(), RouteMode::relay);
    EXPECT_FALSE(log.contains(token));
}

// Starting on the relay, a tick just before DIRECT_RETRY has passed does not probe direct. One
// second later the tick probes direct, finds it answering and moves back to it.
TEST(RouteWatch, ReturnsToDirectAfterThreeHoursOnTheRelay) {
    FakeTelegram telegram;
    FakeService service(telegram);
    service.know_key(KEY);
    testing::LogCapture log;
    Link link{RouteOptions{.token = telegram.token(),
                           .server = service.server(),
                           .prefer = "relay",
                           .agent_key = [] { return KEY; },
                           .direct_base = telegram.base()}};
    ASSERT_TRUE(connect_until_pause(link));
    ASSERT_EQ(link.route->mode(), RouteMode::relay);
    // Baselines taken after connect, so the checks below see only what the ticks do.
    auto relay_calls = service.relay_calls();
    auto all_get_me = get_me_calls(telegram);

    link.clock.advance(DIRECT_RETRY - 1s);
    link.run([&]() -> awaitable<void> { co_await link.route->tick(); });
    EXPECT_EQ(link.route->mode(), RouteMode::relay);
    EXPECT_EQ(get_me_calls(telegram), all_get_me) << "no try before three hours";

    link.clock.advance(1s);
    link.run([&]() -> awaitable<void> { co_await link.route->tick(); });
    EXPECT_EQ(link.route->mode(), RouteMode::direct);
    // The relay counter is unchanged, which shows the return probe went to Telegram without the
    // service in between.
    EXPECT_EQ(service.relay_calls(), relay_calls) << "the probe went straight to Telegram";
    EXPECT_TRUE(log.contains("Телеграм: напрямую снова работает — возвращаюсь (без нашего сервера посередине)"));
}

// With both paths failing, a tick retries the dead route at most once per 60 s of the harness
// clock, and nudge() clears that gap. Once the service works and knows the key, the next due tick
// brings the route up through the relay.
TEST(RouteWatch, RetriesADeadRouteAtMostEveryMinuteUnlessNudged) {
    FakeTelegram telegram;
    FakeService service(telegram);
    service.set_broken(true);
    testing::LogCapture log;
    Link link{RouteOptions{.token = telegram.token(),
                           .server = service.server(),
                           .agent_key = [] { return KEY; },
                           .direct_base = dead_base()}};
    EXPECT_FALSE(connect_until_pause(link));
    EXPECT_EQ(link.route->alive(), false);
    auto tick = [&] { link.run([&]() -> awaitable<void> { co_await link.route->tick(); }); };

    int calls = service.relay_calls();
    // The first tick after the failed connect is due at once and costs exactly one relay request.
    tick();
    EXPECT_EQ(service.relay_calls(), calls + 1);
    link.clock.advance(30s);
    tick();
    EXPECT_EQ(service.relay_calls(), calls + 1) << "a dead route is retried at most every 60 s";
    link.route->nudge();
    // Runs the io loop briefly so that anything nudge set in motion is handled before the next
    // tick.
    link.run([&]() -> awaitable<void> { co_await sleep_for(10ms); });
    tick();
    EXPECT_EQ(service.relay_calls(), calls + 2) << "a nudge forgets the gap";

    service.set_broken(false);
    service.know_key(KEY);
    // Advanced a full 60 s so the retry gap has passed for the tick that finds the repaired
    // service.
    link.clock.advance(60s);
    tick();
    EXPECT_EQ(link.route->alive(), true);
    EXPECT_EQ(link.route->mode(), RouteMode::relay);
    EXPECT_TRUE(log.contains("Телеграм снова на связи (через сервер Лумара)"));
    // The down message names each path's own failure: the refused direct connection and the
    // service's 502.
    EXPECT_TRUE(log.contains("Телеграм не отвечает ни одним путём — бот не слышит, пробую снова (напрямую: "
                             "ConnectionRefusedError, через сервер Лумара: ответ 502)"));
}

// No key is known at first, so each attempt is refused and connect backs off. The hook registers
// the key during the sixth pause, so the seventh attempt succeeds through the relay and connect
// returns.
TEST(RouteConnect, BacksOffUntilAPathAnswers) {
    FakeTelegram telegram;
    FakeService service(telegram);
    Link link{RouteOptions{.token = telegram.token(),
                           .server = service.server(),
                           .agent_key = [] { return KEY; },
                           .direct_base = dead_base()}};
    std::string line_while_refused;
    link.on_sleep = [&] {
        // Read during the second pause, while the relay still refuses a key the agent does have,
        // hence the "off" text rather than the "not paired" one.
        if (link.sleeps.size() == 2) line_while_refused = link.route->describe().line;
        if (link.sleeps.size() == 6) service.know_key(KEY);  // the owner pairs the computer
    };
    link.run([&]() -> awaitable<void> { co_await link.route->connect(*link.bot); });
    // The pauses double from 5 s and are capped at 60 s: 5, 10, 20, 40, then 80 is cut to 60, and
    // 60 again.
    EXPECT_EQ(link.sleeps, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s}));
    EXPECT_EQ(line_while_refused, REFUSED_TEXT_OFF);
    EXPECT_EQ(link.route->alive(), true);
    EXPECT_EQ(link.route->mode(), RouteMode::relay);
    // Down is reported once for the whole outage, not on every failed attempt.
    EXPECT_EQ(count(link.events, RouteEvent::down), 1) << "down is told once, not on every pause";
}

// Telegram's own JSON refusal through the relay marks the bot key bad while the road stays alive,
// and connect pauses for BAD_TOKEN_RETRY. Once the service forgets the key, its HTML 401 becomes a
// relay refusal that marks the route down at once. The bad bot key still takes priority in
// describe().
TEST(RouteRefusal, ServiceRefusalAndABadBotKeyAreToldApart) {
    FakeTelegram telegram;
    FakeService service(telegram);
    service.know_key(KEY);
    // The bot key is wrong: Telegram refuses it in its own JSON, through the relay.
    Link link{RouteOptions{.token = "7001:AAH-this-is-not-the-right-key-0000000",
                           .server = service.server(),
                           .override_text = "relay",
                           .agent_key = [] { return KEY; }}};
    EXPECT_FALSE(connect_until_pause(link));
    EXPECT_EQ(link.sleeps, std::vector<std::chrono::seconds>{BAD_TOKEN_RETRY});
    EXPECT_TRUE(link.route->token_bad());
    EXPECT_EQ(link.route->alive(), true) << "the road works";
    EXPECT_EQ(link.route->mode(), RouteMode::relay);
    EXPECT_EQ(link.route->describe().line, BAD_TOKEN_TEXT);
    EXPECT_EQ(count(link.events, RouteEvent::bad_token), 1);

    // The service stops knowing the agent: its own HTML 401 is a refusal, not a bad key.
    service.forget_keys();
    testing::LogCapture log;
    std::string download_error;
    std::string send_error;
    // The file to download through the relay once the service refuses; its failure must surface as
    // FileFetchError with a message about the refusal.
    File cover{.file_id = "f", .file_path = "photos/file-1.jpg"};
    link.run([&]() -> awaitable<void> {
        try {
            co_await link.bot->send_message(1, "x");
        } catch (const RelayRefused& e) {
            send_error = e.what();
        }
        // Lets the refusal from the send take effect before the download, which must then see the
        // refused route.
        co_await link.route->settle();
        try {
            co_await link.bot->download(cover);
        } catch (const FileFetchError& e) {
            download_error = e.what();
        }
    });
    EXPECT_EQ(send_error, REFUSED_WHY);
    EXPECT_EQ(download_error, "сервер Лумара не пустил за файлом");
    EXPECT_EQ(link.route->alive(), false) << "a refusal counts at once, no waiting for three failures";
    EXPECT_TRUE(link.route->refused());
    EXPECT_EQ(link.route->describe().line, BAD_TOKEN_TEXT) << "the bad key is still the first thing to fix";
    EXPECT_EQ(link.route->tray_note(), REFUSED_NOTE_OFF);
    EXPECT_FALSE(log.contains("7001:AAH-this-is-not-the-right-key"));
}

// With no key known, every shared poll is refused. Four refusals within 30 s raise unbound once,
// and another refusal after GONE_GAP raises it a second time. After rebind the route forgets its
// state, and the first answered request makes it alive and clears unbound.
TEST(RouteShared, GatewayRefusalsRaiseUnboundOncePerFiveMinutes) {
    FakeTelegram shared_bot;
    FakeService service(shared_bot);
    // No token is set, because the gateway puts in the shared bot's real one.
    Link link{RouteOptions{.server = service.server(), .shared = true, .agent_key = [] { return KEY; }}};
    auto poll = [&] {
        link.run([&]() -> awaitable<void> {
            EXPECT_THROW(co_await link.bot->get_updates(0, 0s), RelayRefused);
        });
    };
    for (int i = 0; i < 4; ++i) {
        poll();
        link.clock.advance(10s);
    }
    EXPECT_TRUE(link.route->unbound());
    EXPECT_EQ(count(link.events, RouteEvent::unbound), 1);
    EXPECT_EQ(link.route->describe().line, SHARED_OFF_TEXT);
    link.clock.advance(GONE_GAP);
    poll();
    EXPECT_EQ(count(link.events, RouteEvent::unbound), 2);

    // Paired again: the route starts over and the next answer clears everything.
    service.know_key(KEY);
    // Resets the route to the unknown state, as after a new pairing, before any request is made.
    link.route->rebind();
    EXPECT_FALSE(link.route->alive().has_value());
    link.run([&]() -> awaitable<void> { co_await link.bot->send_message(5, "Снова на связи"); });
    EXPECT_EQ(link.route->alive(), true);
    EXPECT_FALSE(link.route->unbound());
    ASSERT_EQ(shared_bot.seen("sendMessage").size(), 1u);
    EXPECT_FALSE(shared_bot.saw_agent_key());
}

// Two 429s asking for 3 s are each waited out before the send succeeds. A 30 s request is thrown
// as RetryAfter with no wait. Four 1 s floods are waited three times and the fourth answer is
// thrown, so a send makes at most four tries.
TEST(RouteShared, FloodAnswersUpToTenSecondsAreWaitedOut) {
    FakeTelegram shared_bot;
    FakeService service(shared_bot);
    service.know_key(KEY);
    Link link{RouteOptions{.server = service.server(), .shared = true, .agent_key = [] { return KEY; }}};
    link.run([&]() -> awaitable<void> {
        service.flood(2, 3);
        co_await link.bot->send_message(5, "после паузы");
        // One sleep per 429, each for the retry_after the gateway sent.
        EXPECT_EQ(link.sleeps, (std::vector<std::chrono::seconds>{3s, 3s}));
        link.sleeps.clear();
        service.flood(1, 30);
        EXPECT_THROW(co_await link.bot->send_message(5, "долгая пауза"), RetryAfter);
        EXPECT_TRUE(link.sleeps.empty());
        service.flood(4, 1);
        EXPECT_THROW(co_await link.bot->send_message(5, "четыре раза"), RetryAfter);
        EXPECT_EQ(link.sleeps.size(), 3u) << "four tries in all";
    });
    // Only the first message got past the floods to the bot.
    EXPECT_EQ(shared_bot.seen("sendMessage").size(), 1u);
}

// The gateway's X-Lumar-People-Rev header triggers on_people_rev, and the route must await the
// event it returns before handing the answer back. The latest and routes headers reach the
// on_fresh callback once.
TEST(RouteShared, AnswerHeadersReachPeopleAndFreshnessCallbacks) {
    FakeTelegram shared_bot;
    FakeService service(shared_bot);
    service.know_key(KEY);
    service.set_headers("17", "1.4.2", "9");
    std::vector<std::string> people;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> fresh;
    std::shared_ptr<AsyncEvent> reread;
    bool reread_done_before_answer = false;
    Link link{RouteOptions{.server = service.server(),
                           .shared = true,
                           .agent_key = [] { return KEY; },
                           .on_people_rev = [&](const std::string& rev) {
                               people.push_back(rev);
                               // Created on each call and set only by a handler posted to the io
                               // loop, so is_set() after the send proves that send_message waited
                               // for the reread.
                               reread = std::make_shared<AsyncEvent>(link.io.get_executor());
                               asio::post(link.io, [&] { reread->set(); });
                               return reread;
                           }}};
    link.route->set_on_fresh([&](const auto& latest, const auto& routes) { fresh.emplace_back(latest, routes); });
    link.run([&]() -> awaitable<void> {
        co_await link.bot->send_message(5, "привет");
        reread_done_before_answer = reread && reread->is_set();
    });
    EXPECT_EQ(people, std::vector<std::string>{"17"});
    EXPECT_TRUE(reread_done_before_answer) << "a new helper is known before the handler answers";
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].first, "1.4.2");
    EXPECT_EQ(fresh[0].second, "9");
}

TEST(RouteShared, WaitsForPairingThenStartsOver) {
    FakeTelegram shared_bot;
    FakeService service(shared_bot);
    std::string key;
    Link link{RouteOptions{.server = service.server(), .shared = true, .agent_key = [&] { return key; }}};
    // A poll with an empty key is refused, which puts the route into the refused state that
    // wait_paired should leave.
    link.run([&]() -> awaitable<void> {
        EXPECT_THROW(co_await link.bot->get_updates(0, 0s), RelayRefused);
    });
    // The key appears during the second check, so wait_paired sleeps exactly twice.
    link.on_sleep = [&] {
        if (link.sleeps.size() == 2) key = KEY;
    };
    link.run([&]() -> awaitable<void> { co_await link.route->wait_paired(); });
    EXPECT_EQ(link.sleeps, (std::vector<std::chrono::seconds>{PAIRED_CHECK, PAIRED_CHECK}));
    // Once paired, the route starts over: alive is unknown again and the refusal is forgotten.
    EXPECT_FALSE(link.route->alive().has_value());
    EXPECT_FALSE(link.route->refused());
}

// With an empty agent key, the send is refused locally and connect returns at once; the gateway
// counter stays at zero.
TEST(RouteShared, WithoutAnAgentKeyNothingIsSent) {
    FakeTelegram shared_bot;
    FakeService service(shared_bot);
    Link link{RouteOptions{.server = service.server(), .shared = true, .agent_key = [] { return std::string(); }}};
    link.run([&]() -> awaitable<void> {
        EXPECT_THROW(co_await link.bot->send_message(5, "x"), RelayRefused);
        co_await link.route->connect(*link.bot);
    });
    EXPECT_EQ(service.gateway_calls(), 0);
    EXPECT_TRUE(link.sleeps.empty()) << "connect returns at once without a key";
}

// The exception thrown by on_change is caught and logged with its text; it must not stop connect
// or change the route's state.
TEST(RouteEvents, AFailingChangeCallbackIsLoggedAndSwallowed) {
    FakeTelegram telegram;
    testing::LogCapture log;
    // The relay address is never needed, because direct answers.
    Link link{RouteOptions{.token = telegram.token(),
                           .server = "http://127.0.0.1:1",
                           .on_change = [](Route&, RouteEvent) { throw std::runtime_error("трей занят"); },
                           .direct_base = telegram.base()}};
    EXPECT_TRUE(connect_until_pause(link));
    EXPECT_EQ(link.route->alive(), true);
    EXPECT_TRUE(log.contains("значок о связи с Телеграмом не обновился: трей занят"));
}

// Each row connects with the direct path dead and feeds every event through on_route_change. It
// then checks which tray notices were shown, how often settings were opened, which path was
// remembered and how many refusal checks ran. In "bad bot key" the relay works, so "relay" is
// remembered, but the notice and the settings page still report the bad key.
TEST(RouteGlue, EventsReachTheTrayTheSettingsPageAndTheMemory) {
    enum Relay { knows_key, refuses, broken };
    struct Case {
        const char* name;
        bool shared;
        Relay relay;
        std::string key;
        bool wrong_token;
        std::vector<std::string> notices;
        int settings_opened;
        std::string remembered;
        int refusal_checks;
    } cases[] = {
        {"blocked, not paired", false, refuses, "", false, {NOTICE_DOWN_NOT_PAIRED}, 1, "", 0},
        {"blocked, refused", false, refuses, KEY, false, {NOTICE_DOWN_REFUSED}, 0, "", 0},
        {"no path", false, broken, KEY, false, {NOTICE_DOWN}, 0, "", 0},
        {"relay works", false, knows_key, KEY, false, {}, 0, "relay", 0},
        {"bad bot key", false, knows_key, KEY, true, {NOTICE_BAD_TOKEN}, 1, "relay", 0},
        {"shared, key unknown", true, refuses, KEY, false, {}, 0, "", 1},
        {"shared, gateway down", true, broken, KEY, false, {NOTICE_SHARED_DOWN}, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTelegram telegram;
        FakeService service(telegram);
        if (c.relay == knows_key) service.know_key(KEY);
        service.set_broken(c.relay == broken);
        std::vector<std::string> notices;
        int opened = 0;
        int checks = 0;
        int refreshed = 0;
        std::string remembered;
        RouteHooks hooks{.remember_path = [&](const std::string& mode) { remembered = mode; },
                         .tray_notice = [&](const std::string& text) { notices.push_back(text); },
                         .refresh_tray = [&] { ++refreshed; },
                         .open_settings_once = [&] { ++opened; },
                         .check_refusal = [&] { ++checks; }};
        std::string key = c.key;
        // The wrong bot key makes Telegram itself refuse through the relay, giving the bad_token
        // event.
        Link link{RouteOptions{.token = c.wrong_token ? "7001:AAH-wrong-wrong-wrong-wrong-wrong-00" : telegram.token(),
                               .server = service.server(),
                               .shared = c.shared,
                               .on_change = [&](Route& r, RouteEvent e) { on_route_change(r, e, hooks); },
                               .agent_key = [&] { return key; },
                               .direct_base = dead_base()}};
        // The return value is ignored; only the effects of the hooks are checked.
        connect_until_pause(link);
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(opened, c.settings_opened);
        EXPECT_EQ(remembered, c.remembered);
        EXPECT_EQ(checks, c.refusal_checks);
        // Every event, whatever its kind, must call refresh_tray exactly once.
        EXPECT_EQ(refreshed, static_cast<int>(link.events.size())) << "every event refreshes the tray";
    }
}

}  // namespace
}  // namespace lumar::telegram
