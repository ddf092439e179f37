/*
 * Tests ServerClient against FakeServer. A table-driven test scripts each endpoint with a status
 * and body, then compares the outcome with the expected row: "ok", or the kind and text of the
 * thrown lumar::Error. Other tests inspect what the fake received: the key header, exact JSON
 * fields, multipart parts, percent-encoded path parameters and trimmed base slashes. The rest
 * check result fields, redirects, downloads, network failures, and the free functions revisions
 * and invite_link.
 */
#include "agent/server/server_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fake_server.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::server {
namespace {

using testing::Answer;
using testing::FakeServer;

// What a call came to: "ok", or the error's kind and text.
struct Outcome {
    // "ok" for a normal return, otherwise the error's kind(); text is empty or what().
    std::string kind;
    std::string text;
    // Defaulted comparison lets EXPECT_EQ compare whole outcomes.
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print both outcomes when they differ.
std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << o.kind << " «" << o.text << "»"; }

// Only lumar::Error is turned into an outcome; any other exception escapes and fails the test.
Outcome outcome_of(const std::function<void()>& call) {
    try {
        call();
        return {"ok", ""};
    } catch (const lumar::Error& e) {
        return {e.kind(), e.what()};
    }
}

// One scripted answer and the outcome the call must produce for it.
struct Row {
    int status;
    std::string body;
    Outcome want;
};

// endpoint is the method and path pattern the fake matches, such as "GET /api/vk/task/{code}". Its
// rows are played in order.
struct Call {
    std::string endpoint;
    std::function<void(const ServerClient&)> run;
    std::vector<Row> rows;
};

const Outcome OK{"ok", ""};
const Outcome REVOKED{"RevokedError", "Агент не привязан или ключ отозван."};
// Fallback ServerError text built from the status alone, used when the body carries no error text.
Outcome generic(int status) { return {"ServerError", "сервер ответил " + std::to_string(status)}; }

// The rows every call under the common answer rule shares.
std::vector<Row> common_rows() {
    // The 403 row shows a JSON "error" field replacing the fallback text; the 404 HTML row and the
    // 500 row show the fallback. A 200 that is not JSON is also a ServerError.
    return {
        {200, "{}", OK},
        {401, "{}", REVOKED},
        {429, "{}", {"TooMany", "слишком часто"}},
        {429, R"({"error":"уже три живые ссылки"})", {"TooMany", "уже три живые ссылки"}},
        {409, "", {"SealNoPub", "нет открытого ключа"}},
        {409, R"({"error":"ключа нет"})", {"SealNoPub", "ключа нет"}},
        {403, R"({"error":"нельзя"})", {"ServerError", "нельзя"}},
        {404, "<html>nope</html>", generic(404)},
        {500, "{}", generic(500)},
        {200, "not json", {"ServerError", "сервер прислал ответ, который не прочесть"}},
    };
}

// Rules for sermon calls differ from the common ones: 402 builds its text from zivaz and need, 404
// is SermonGone, 400 and 413 are SermonRefused, and 409 falls back to the generic text.
std::vector<Row> sermon_rows() {
    return {
        {200, R"({"id":"j","status":"queued"})", OK},
        {402, R"({"zivaz":2,"need":5})", {"NotEnoughZivaz", "нужно 5 лепт, на счету 2"}},
        {401, "{}", REVOKED},
        {429, "{}", {"TooMany", "слишком много работ за сутки"}},
        {404, "{}", {"SermonGone", "работа не найдена"}},
        {404, R"({"error":"старше 14 дней"})", {"SermonGone", "старше 14 дней"}},
        {400, "{}", {"SermonRefused", "сервер ответил 400"}},
        {413, R"({"error":"слишком длинно"})", {"SermonRefused", "слишком длинно"}},
        {409, "{}", generic(409)},
        {503, "{}", generic(503)},
    };
}

TEST(ServerClient, EveryCallMapsAnswerStatusesToItsResultOrTypedError) {
    testing::TempDir tmp;
    // sermon_send reads this file, so it must exist before the table runs.
    std::ofstream(tmp / "part.ogg") << "OggS";
    FakeServer fake;
    ServerClient srv(fake.base(), fake.agent_key(), SERVER_TIMEOUT, fake.client());
    // redeem is static, taking a client and base but no key, so it is wrapped to fit Call::run.
    auto redeem = [&](const ServerClient&) { ServerClient::redeem(fake.client(), fake.base(), "123456"); };

    // Differences from the common rows: checkin maps only 401 to REVOKED. unbind and revoke take
    // 401 as success, and revoke also demands a 200 with ok true. seal_take treats 204, 404 and a
    // non-object 200 as an empty result. air never throws, even on 500 or redirects. cover's 402
    // with an unreadable body reports zeros.
    std::vector<Call> calls = {
        {"POST /api/agent/redeem", redeem,
         {{200, R"({"agent_key":"k"})", OK},
          {404, "{}", {"PairCodeRefused", "Код не найден или уже использован."}},
          {401, "{}", generic(401)},
          {500, R"({"error":"сломалось"})", {"ServerError", "сломалось"}}}},
        {"POST /api/agent/checkin", [](const ServerClient& s) { s.checkin({{"youtube", "ok"}}, "1.0.0", {}); },
         {{200, "{}", OK}, {401, "{}", REVOKED}, {429, "{}", generic(429)}, {409, "{}", generic(409)},
          {502, "", generic(502)}}},
        {"GET /api/agent/latest", [](const ServerClient& s) { s.latest(); }, common_rows()},
        {"GET /api/agent/routes", [](const ServerClient& s) { s.routes(); }, common_rows()},
        {"GET /api/agent/people", [](const ServerClient& s) { s.people(); }, common_rows()},
        {"POST /api/agent/people/invite", [](const ServerClient& s) { s.people_invite(); }, common_rows()},
        {"POST /api/agent/seal/open", [](const ServerClient& s) { s.seal_open("vk_key", "ключ VK"); },
         common_rows()},
        {"POST /api/agent/unbind", [](const ServerClient& s) { s.unbind(); },
         {{200, R"({"ok":true})", OK}, {401, "{}", OK}, {429, "{}", generic(429)},
          {500, R"({"error":"позже"})", {"ServerError", "позже"}}}},
        {"POST /api/agent/revoke", [](const ServerClient& s) { s.revoke(); },
         {{200, R"({"ok":true,"erased":3})", OK},
          {401, "{}", OK},
          {409, R"({"error":"идёт эфир"})", {"RevokeRefused", "идёт эфир"}},
          {500, R"({"error":"не скажу"})", generic(500)},
          {201, R"({"ok":true})", generic(201)},
          {200, R"({"ok":false})", {"ServerError", "сервер не подтвердил"}},
          {200, "[true]", {"ServerError", "сервер не подтвердил"}}}},
        {"GET /api/agent/seal/take", [](const ServerClient& s) { s.seal_take(true); },
         {{200, R"({"code":"c","kind":"vk_key","box":"x"})", OK},
          {204, "", OK},
          {404, "{}", OK},
          {200, "[1]", OK},
          {401, "{}", REVOKED},
          {429, "{}", {"TooMany", "слишком часто"}},
          {500, "{}", generic(500)}}},
        {"POST /api/agent/seal/done", [](const ServerClient& s) { s.seal_done("c1"); },
         {{200, "{}", OK}, {404, "{}", OK}, {401, "{}", REVOKED}, {409, "{}", {"SealNoPub", "нет открытого ключа"}},
          {500, "{}", generic(500)}}},
        {"POST /api/agent/air",
         [](const ServerClient& s) { s.air(std::nullopt, {{"live", false}, {"push", json::object()}}); },
         {{200, "{}", OK}, {401, "{}", OK}, {500, "oops", OK}, {302, "", OK}, {307, "{}", OK}}},
        {"POST /api/vk/task",
         [](const ServerClient& s) { s.vk_task({.kind = "create", .group_id = "1", .title = "t", .video_id = "2"}); },
         {{200, R"({"ok":true,"code":"v"})", OK}, {401, "{}", REVOKED}, {429, "{}", generic(429)},
          {404, R"({"error":"нет группы"})", {"ServerError", "нет группы"}}}},
        {"GET /api/vk/task/{code}", [](const ServerClient& s) { s.vk_result("vk1"); },
         {{200, R"({"status":"new"})", OK},
          {404, "{}", {"VKTaskGone", "код не найден или истёк"}},
          {401, "{}", REVOKED},
          {500, "{}", generic(500)}}},
        {"POST /api/agent/cover", [](const ServerClient& s) { s.make_cover("Заголовок", "Подзаголовок"); },
         {{200, "jpeg", OK},
          {402, R"({"zivaz":2,"need":5})", {"NotEnoughZivaz", "нужно 5 лепт, на счету 2"}},
          {402, "not json", {"NotEnoughZivaz", "нужно 0 лепт, на счету 0"}},
          {401, "{}", generic(401)},
          {429, R"({"error":"подождите"})", {"ServerError", "подождите"}}}},
        {"POST /api/agent/sermon",
         [&](const ServerClient& s) { s.sermon_send({{"part", 1}, {"title", "t"}}, tmp / "part.ogg"); },
         sermon_rows()},
        {"GET /api/agent/sermon/{id}", [](const ServerClient& s) { s.sermon_get("job1"); }, sermon_rows()},
    };
    for (const auto& call : calls) {
        for (const auto& row : call.rows) {
            // Scripted just before the call, so each call meets its own row's answer.
            fake.answer(call.endpoint, Answer{.status = row.status, .body = row.body});
            EXPECT_EQ(outcome_of([&] { call.run(srv); }), row.want) << call.endpoint << " answered " << row.status
                                                                     << " " << row.body;
        }
    }
    // Every scripted answer was used, so every call reached its own endpoint.
    for (const auto& call : calls) EXPECT_EQ(fake.requests(call.endpoint).size(), call.rows.size()) << call.endpoint;
}

TEST(ServerClient, ResultsCarryWhatCallersRelyOn) {
    FakeServer fake;
    // A trailing slash on the base must not change the paths.
    ServerClient srv(fake.base() + "/", fake.agent_key(), SERVER_TIMEOUT, fake.client());

    // The fake's default answer to unbind carries ok true.
    auto gone = srv.unbind();
    EXPECT_TRUE(gone["ok"]);
    fake.answer("POST /api/agent/unbind", Answer::json(401, {}));
    // A 401 becomes success with a note instead of an error.
    EXPECT_EQ(srv.unbind(), (json{{"ok", true}, {"note", "сервер уже не знает этот агент"}}));

    fake.answer("POST /api/agent/revoke", Answer::json(401, {}));
    EXPECT_TRUE(srv.revoke().gone);
    // The scripted 401 is used once; this revoke gets the default answer, so gone is false.
    auto revoked = srv.revoke();
    EXPECT_FALSE(revoked.gone);
    EXPECT_TRUE(revoked.body["ok"]);

    fake.answer("GET /api/agent/seal/take", Answer::json(200, {{"code", "c"}, {"kind", "vk_key"}, {"box", "B"}}));
    auto envelope = srv.seal_take();
    ASSERT_TRUE(envelope);
    EXPECT_EQ((*envelope)["box"], "B");
    fake.answer("GET /api/agent/seal/take", Answer{.status = 204, .body = ""});
    // A 204 yields no envelope rather than an error.
    EXPECT_FALSE(srv.seal_take());

    // X-Zivaz-Left is read as a signed number after trimming spaces, so " 12 " gives 12, while a
    // non-number or a missing header gives no value. A missing X-Zivaz-Spent gives 0.
    struct HeaderCase {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<long long> left;
        long long spent;
    };
    for (const auto& c : std::vector<HeaderCase>{
             {{{"X-Zivaz-Left", "-3"}, {"X-Zivaz-Spent", "4"}}, -3, 4},
             {{}, std::nullopt, 0},
             {{{"X-Zivaz-Left", "много"}, {"X-Zivaz-Spent", "2"}}, std::nullopt, 2},
             {{{"X-Zivaz-Left", " 12 "}}, 12, 0},
         }) {
        fake.answer("POST /api/agent/cover",
                    Answer{.headers = c.headers, .body = "\xFF\xD8jpeg", .content_type = "image/jpeg"});
        auto cover = srv.make_cover("t", "s");
        // The body bytes are returned unchanged as the JPEG.
        EXPECT_EQ(cover.jpeg, "\xFF\xD8jpeg");
        EXPECT_EQ(cover.zivaz_left, c.left);
        EXPECT_EQ(cover.zivaz_spent, c.spent);
    }

    try {
        // The 402 fields surface on the exception, and a negative balance is kept as it is.
        fake.answer("POST /api/agent/cover", Answer::json(402, {{"zivaz", -1}, {"need", 30}}));
        srv.make_cover("t", "s");
        ADD_FAILURE() << "no NotEnoughZivaz";
    } catch (const NotEnoughZivaz& e) {
        EXPECT_EQ(e.zivaz(), -1);
        EXPECT_EQ(e.need(), 30);
        EXPECT_EQ(e.status(), 402);
    }
}

TEST(ServerClient, RequestsCarryTheKeyAndExactlyTheFieldsGiven) {
    FakeServer fake;
    // Two trailing slashes on the base; the final loop checks that no target starts with "//".
    ServerClient srv(fake.base() + "//", fake.agent_key(), SERVER_TIMEOUT, fake.client());

    auto paired = ServerClient::redeem(fake.client(), fake.base(), "123456");
    EXPECT_EQ(paired["agent_key"], "ak-test-key");
    auto r = fake.last("POST /api/agent/redeem");
    // Pairing sends only the code and no key header.
    EXPECT_FALSE(r.has_header("X-Agent-Key")) << "the pairing exchange goes without a key";
    EXPECT_EQ(r.json, (json{{"code", "123456"}}));

    srv.checkin({{"youtube", "ok"}, {"vk", "dead"}}, "1.2.3", json::object());
    r = fake.last("POST /api/agent/checkin");
    EXPECT_EQ(r.target, "/api/agent/checkin");
    EXPECT_EQ(r.header("X-Agent-Key"), "ak-test-key");
    // Exact equality shows that seal_pub and title are left out when not given.
    EXPECT_EQ(r.json, (json{{"keys", {{"youtube", "ok"}, {"vk", "dead"}}}, {"version", "1.2.3"},
                            {"channels", json::object()}}));
    srv.checkin({{"youtube", "ok"}}, "1.2.3", {{"youtube", "UC1"}}, "PUB", "Церковь «Слово»");
    r = fake.last("POST /api/agent/checkin");
    EXPECT_EQ(r.json["seal_pub"], "PUB");
    EXPECT_EQ(r.json["title"], "Церковь «Слово»");
    EXPECT_EQ(r.json["channels"], (json{{"youtube", "UC1"}}));
    EXPECT_NE(r.body.find("Церковь «Слово»"), std::string::npos) << "non-ASCII text goes unescaped";

    // "PUB" is no key, so the desk would refuse to open; only the request's form counts here.
    for (int i = 0; i < 2; ++i) fake.answer("POST /api/agent/seal/open", Answer::json(200, {{"code", "c"}}));
    srv.seal_open("lock_key", "ключ");
    // Without a third argument the body holds only kind and hint; passing one adds mode.
    EXPECT_EQ(fake.last("POST /api/agent/seal/open").json, (json{{"kind", "lock_key"}, {"hint", "ключ"}}));
    srv.seal_open("lock_key", "ключ", "enable");
    EXPECT_EQ(fake.last("POST /api/agent/seal/open").json["mode"], "enable");

    srv.seal_take(true);
    // true adds timeout=0 to the query; false adds no query.
    EXPECT_EQ(fake.last("GET /api/agent/seal/take").target, "/api/agent/seal/take?timeout=0");
    srv.seal_take(false);
    EXPECT_EQ(fake.last("GET /api/agent/seal/take").target, "/api/agent/seal/take");
    srv.seal_done("c 1");
    // The code goes into the JSON body unchanged, space included; only path parameters are
    // percent-encoded.
    EXPECT_EQ(fake.last("POST /api/agent/seal/done").json, (json{{"code", "c 1"}}));

    // air returns the HTTP status instead of throwing, and wraps its second argument under "air".
    EXPECT_EQ(srv.air(std::nullopt, {{"live", false}, {"push", json::object()}}), 200);
    EXPECT_EQ(fake.last("POST /api/agent/air").json, (json{{"air", {{"live", false}, {"push", json::object()}}}}));
    // Off the call's form (no `push`, a stream without its fields): refused, and the
    // caller learns the status.
    EXPECT_EQ(srv.air(json{{"title", "t"}, {"live", true}}, {{"live", true}}), 422);
    // The stream argument is still sent, under "stream", although the fake refused it.
    EXPECT_EQ(fake.last("POST /api/agent/air").json["stream"]["title"], "t");

    // Only the fields given are sent; the dress task adds wall, description and cover_b64.
    srv.vk_task({.kind = "create", .group_id = "12", .title = "Эфир", .video_id = "34"});
    EXPECT_EQ(fake.last("POST /api/vk/task").json,
              (json{{"kind", "create"}, {"group_id", "12"}, {"title", "Эфир"}, {"video_id", "34"}}));
    srv.vk_task({.kind = "dress", .group_id = "12", .title = "Эфир", .description = "d",
                 .cover_b64 = "data:image/jpeg;base64,AAAA", .video_id = "34", .wall = true});
    r = fake.last("POST /api/vk/task");
    EXPECT_EQ(r.json["wall"], true);
    EXPECT_EQ(r.json["description"], "d");
    EXPECT_EQ(r.json["cover_b64"], "data:image/jpeg;base64,AAAA");

    srv.vk_result("a/b c?d");
    // A slash, a space and a question mark in the code become %2F, %20 and %3F, so the code stays
    // one path segment.
    EXPECT_EQ(fake.last("GET /api/vk/task/{code}").target, "/api/vk/task/a%2Fb%20c%3Fd");
    srv.sermon_get("job/1");
    EXPECT_EQ(fake.last("GET /api/agent/sermon/{id}").target, "/api/agent/sermon/job%2F1");

    srv.latest();
    srv.routes();
    srv.people();
    srv.people_invite();
    // Every request except the keyless pairing carries the key.
    for (const auto& seen : fake.requests()) {
        if (seen.endpoint == "POST /api/agent/redeem") continue;
        EXPECT_EQ(seen.header("X-Agent-Key"), "ak-test-key") << seen.target;
        EXPECT_FALSE(seen.target.starts_with("//")) << "the base's trailing slashes are dropped";
    }
}

// make_cover sends title, subtitle and style, plus a ref file part only when a path is given. An
// empty style is sent as "preach".
TEST(ServerClient, UploadsArriveAsMultipartWithExactNamesTypesAndBytes) {
    testing::TempDir tmp;
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    jpeg += std::string(5000, '\x7F');
    std::ofstream(tmp / "picked.jpg", std::ios::binary) << jpeg;
    // 200,000 bytes cycling through the values 0 to 250, zeros included, so any text handling or
    // truncation of the upload would show.
    std::string audio(200'000, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = char(i % 251);
    std::ofstream(tmp / "part-2.ogg", std::ios::binary) << audio;

    FakeServer fake;
    ServerClient srv(fake.base(), fake.agent_key(), SERVER_TIMEOUT, fake.client());

    srv.make_cover("Пасха", "Христос воскрес", "", tmp / "picked.jpg");
    auto r = fake.last("POST /api/agent/cover");
    // Three text parts plus the ref file.
    ASSERT_EQ(r.parts.size(), 4u);
    EXPECT_EQ(r.part("title")->content, "Пасха");
    EXPECT_EQ(r.part("subtitle")->content, "Христос воскрес");
    EXPECT_EQ(r.part("style")->content, "preach");
    EXPECT_EQ(r.part("title")->filename, "");
    const auto* ref = r.part("ref");
    // The reference part is always named ref.jpg, whatever the local file is called.
    EXPECT_EQ(ref->filename, "ref.jpg");
    EXPECT_EQ(ref->content_type, "image/jpeg");
    EXPECT_EQ(ref->content, jpeg);

    srv.make_cover("t", "s", "poster");
    r = fake.last("POST /api/agent/cover");
    EXPECT_EQ(r.part("style")->content, "poster");
    EXPECT_EQ(r.part("ref"), nullptr);

    json meta = {{"part", 2}, {"title", "Нагорная проповедь"}, {"preacher", "о. Пётр"}, {"duration_s", 1800}};
    auto job = srv.sermon_send(meta, tmp / "part-2.ogg");
    // "job1" is the fake's default job id.
    EXPECT_EQ(job["id"], "job1");
    r = fake.last("POST /api/agent/sermon");
    ASSERT_EQ(r.parts.size(), 2u);
    // The meta part is exactly meta.dump(), with the Cyrillic unescaped.
    EXPECT_EQ(r.part("meta")->content, meta.dump()) << "the JSON text with Cyrillic unescaped";
    EXPECT_NE(r.part("meta")->content.find("Нагорная проповедь"), std::string::npos);
    const auto* part = r.part("audio");
    // The audio part keeps the local file name.
    EXPECT_EQ(part->filename, "part-2.ogg");
    EXPECT_EQ(part->content_type, "audio/ogg");
    EXPECT_EQ(part->content, audio);
}

// Each redirect status raises net::Error with the status failure and that status; the client never
// follows to elsewhere, so the key is never sent there.
TEST(ServerClient, RedirectIsAnErrorAndTheKeyNeverLeavesForItsTarget) {
    FakeServer fake;
    ServerClient srv(fake.base(), fake.agent_key(), SERVER_TIMEOUT, fake.client());
    auto to_elsewhere = [&](int status) {
        return Answer{.status = status, .headers = {{"Location", fake.elsewhere() + "/api/agent/checkin"}}, .body = ""};
    };
    for (int status : {301, 302, 303, 307, 308}) {
        fake.answer("POST /api/agent/checkin", to_elsewhere(status));
        try {
            srv.checkin({}, "1.0.0", {});
            ADD_FAILURE() << status << " taken as success";
        } catch (const net::Error& e) {
            EXPECT_EQ(e.failure(), net::Failure::status);
            EXPECT_EQ(e.status(), status);
        }
    }
    fake.answer("GET /dl/{name}", to_elsewhere(302));
    // download refuses a redirect as well.
    EXPECT_THROW(srv.download(fake.base() + "/dl/app.zip", [](std::string_view) {}), net::Error);
    // The elsewhere host received nothing from either call.
    EXPECT_TRUE(fake.elsewhere_requests().empty());
}

TEST(ServerClient, DownloadStreamsTheArchiveWithTheKeyAndRefusesErrors) {
    FakeServer fake;
    ServerClient srv(fake.base(), fake.agent_key(), SERVER_TIMEOUT, fake.client());
    std::string got;
    // The archive arrives in chunks through the callback, and the request carries the key.
    srv.download(fake.base() + "/dl/app-1.2.3.zip", [&](std::string_view chunk) { got.append(chunk); });
    EXPECT_EQ(got, "release bytes");
    EXPECT_EQ(fake.last("GET /dl/{name}").header("X-Agent-Key"), "ak-test-key");

    got.clear();
    fake.answer("GET /dl/{name}", Answer{.status = 404, .body = "missing"});
    // A 404 maps to the generic ServerError, and none of the error body reaches the callback.
    EXPECT_EQ(outcome_of([&] { srv.download(fake.base() + "/dl/x.zip", [&](std::string_view c) { got.append(c); }); }),
              generic(404));
    EXPECT_TRUE(got.empty());
}

TEST(ServerClient, StallsRefusedPortsAndUnknownAuthoritiesHaveTheirNetworkKinds) {
    using namespace std::chrono_literals;
    FakeServer fake;
    // A 1 s timeout against a 5 s scripted delay.
    ServerClient quick(fake.base(), fake.agent_key(), 1s, fake.client());

    fake.answer("GET /api/agent/latest", Answer{.delay = 5s});
    auto started = std::chrono::steady_clock::now();
    try {
        quick.latest();
        ADD_FAILURE() << "a stalled call returned";
    } catch (const net::Error& e) {
        EXPECT_EQ(e.failure(), net::Failure::timeout);
    }
    auto took = std::chrono::steady_clock::now() - started;
    // The failure comes near the 1 s limit, not after the full 5 s delay.
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 2500ms);

    fake.answer("GET /api/agent/seal/take", Answer{.delay = 5s});
    started = std::chrono::steady_clock::now();
    // A long poll that runs out returns nothing instead of throwing.
    EXPECT_FALSE(quick.seal_take(false, 1s)) << "a long poll that ran out brings nothing";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

    // A port nothing answers on must give a connect failure that counts as retryable.
    ServerClient nowhere("https://lumar.test:" + std::to_string(testing::free_port()), "k", 5s, fake.client());
    try {
        nowhere.people();
        ADD_FAILURE() << "a refused port answered";
    } catch (const net::Error& e) {
        EXPECT_TRUE(e.connect_failed());
        EXPECT_TRUE(e.retryable());
    }

    // This client is given only the host mapping, without the trust settings of fake.client(), so
    // the TLS handshake must fail.
    ServerClient untrusting(fake.base(), fake.agent_key(), 5s,
                            net::Client(net::ClientOptions{.resolve = {{FakeServer::HOST, "127.0.0.1"}}}));
    try {
        untrusting.checkin({}, "1.0.0", {});
        ADD_FAILURE() << "an unknown authority was trusted";
    } catch (const net::Error& e) {
        EXPECT_EQ(e.failure(), net::Failure::tls);
    }
    // The fake logged no checkin, so nothing was sent before the handshake failed.
    EXPECT_TRUE(fake.requests("POST /api/agent/checkin").empty()) << "no request passes a failed handshake";
}

TEST(ServerClient, RevisionHeadersAreReadWhenPresent) {
    // The header names differ in case; an empty value counts as absent.
    net::Response answer{.status = 200,
                         .headers = {{"x-lumar-latest", " 1.4.0 "}, {"X-Lumar-Routes-Rev", ""}, {"X-Lumar-People-Rev", "7"}}};
    auto revs = revisions(answer);
    // Surrounding spaces are trimmed from " 1.4.0 ".
    EXPECT_EQ(revs.latest, "1.4.0");
    EXPECT_FALSE(revs.routes_rev);
    EXPECT_EQ(revs.people_rev, "7");
    EXPECT_FALSE(revisions(net::Response{}).latest);
}

// invite_link takes a non-empty url first, then link, then a code turned into a bot start link
// with an h_ prefix before the code. An empty object yields an empty string.
TEST(ServerClient, InviteLinkPrefersUrlThenLinkThenCode) {
    struct Case {
        json answer;
        std::string link;
    };
    for (const auto& c : std::vector<Case>{
             {{{"url", "https://lumar.test/i/1"}, {"link", "L"}, {"code", "c"}}, "https://lumar.test/i/1"},
             {{{"url", ""}, {"link", "https://t.me/x"}, {"code", "c"}}, "https://t.me/x"},
             {{{"code", "ab12"}}, "https://t.me/lumarhub_bot?start=h_ab12"},
             {json::object(), ""},
         })
        EXPECT_EQ(invite_link(c.answer), c.link);
}

}  // namespace
}  // namespace lumar::server
