/*
 * Drives CoverTool against FakeKie, a local fake of the image service reached over TLS with a test
 * CA and fixed name resolution. The tests check results, the requests the fake recorded, and the
 * refusal texts users see. The fixture runs each job through run_tool on a two-thread pool in a
 * temp folder, and refusal turns a ToolError into its text. Separate tests cover which result
 * addresses may be fetched, the input checks made before any request, the template path taken
 * without a key, and that image work stays off the event loop.
 */
#include "agent/covers/cover_tool.hpp"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <vips/vips8>

#include "agent/covers/kie_client.hpp"
#include "agent/covers/texts.hpp"
#include "tests/covers/fake_kie.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::covers {
namespace {

using namespace std::chrono_literals;
using testing::FakeKie;

// Points both origins at the fake and trusts the shared test CA. It resolves all three fake host
// names to loopback so the TLS names still match. A 20 ms poll and a 5 s task limit keep the
// polling tests quick.
KieOptions options_for(const FakeKie& kie) {
    KieOptions o;
    o.api_origin = kie.api_origin();
    o.upload_origin = kie.upload_origin();
    o.net.ca_file = testing::TestCa::shared().ca_file();
    o.net.resolve = {{FakeKie::API_HOST, "127.0.0.1"}, {FakeKie::UPLOAD_HOST, "127.0.0.1"},
                     {FakeKie::RESULT_HOST, "127.0.0.1"}};
    o.poll = 20ms;
    o.task_limit = 5s;
    return o;
}

class CoverToolTest : public ::testing::Test {
protected:
    // Options whose api_origin equals a default KieOptions' are swapped for options_for(kie), so
    // passing {} reaches the fake. A caller's own options are kept only when their api_origin
    // differs.
    ToolResult run_tool(nlohmann::json input, std::string key = FakeKie::KEY, KieOptions options = {}) {
        if (options.api_origin == KieOptions{}.api_origin) options = options_for(kie);
        CoverTool tool(pool, options);
        // The context carries the API key and the source tree as root. The temp folder receives
        // outputs such as bg.png and cover.jpg.
        ToolContext ctx{{{KIE_AI_API_KEY, key}, {ROOT_DIR, testing::source_dir().string()}}, dir.path()};
        Job job{0, 0, "covers", std::move(input)};
        // testing::run drives the coroutine to completion and hands back its value, or rethrows
        // what it threw.
        return testing::run<ToolResult>([&]() -> awaitable<ToolResult> { co_return co_await tool.run(job, ctx); });
    }

    // The text of the ToolError the run ends with ("" when it succeeds or fails otherwise).
    std::string refusal(nlohmann::json input, std::string key = FakeKie::KEY, KieOptions options = {}) {
        // Only ToolError is caught. Any other exception escapes and fails the test, and a
        // successful run gives an empty string.
        try {
            run_tool(std::move(input), std::move(key), std::move(options));
        } catch (const ToolError& e) {
            return e.what();
        }
        return {};
    }

    // Two threads, so image work has somewhere to go other than the loop that run_tool drives.
    asio::thread_pool pool{2};
    testing::TempDir dir;
    FakeKie kie;
    // Collects log lines so tests can check that the key never appears in them.
    testing::LogCapture logs;
};

TEST_F(CoverToolTest, GeneratedCoverFromWaitingThroughGeneratingToSuccess) {
    // The spaces around the title are trimmed before the caption is built.
    const ToolResult result = run_tool({{"title", "  Сила прощения "}, {"subtitle", "Пастор Алексей Иванов"}});
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].type, "photo");
    EXPECT_EQ(result.messages[0].caption, "Обложка: Сила прощения · стиль «Проповедь»");
    // 12 credits for a generation without a photo, against 18 for the photo edit below and 0 for
    // the template path.
    EXPECT_EQ(result.cost_credits, 12);
    const vips::VImage cover = vips::VImage::jpegload(result.messages[0].path.c_str());
    EXPECT_EQ(cover.width(), 1920);
    EXPECT_EQ(cover.height(), 1080);
    EXPECT_TRUE(std::filesystem::exists(dir / "bg.png"));

    // With no style or model given, the job goes to nano-banana-2 with PROMPT_PREACH and the fixed
    // png, 16:9, 2K options.
    const auto created = kie.seen_at("/api/v1/jobs/createTask");
    ASSERT_EQ(created.size(), 1u);
    const auto body = nlohmann::json::parse(created[0].body);
    EXPECT_EQ(body["model"], "nano-banana-2");
    EXPECT_EQ(body["input"],
              (nlohmann::json{{"prompt", PROMPT_PREACH}, {"output_format", "png"}, {"aspect_ratio", "16:9"},
                              {"resolution", "2K"}}));
    // At least three status polls show that the task passed through the fake's earlier states
    // before success.
    EXPECT_GE(kie.seen_at("/api/v1/jobs/recordInfo").size(), 3u);
    // The key goes to the service's own hosts only, never with the result's download.
    for (const auto& s : kie.seen()) {
        // Requests to the API and upload hosts must carry exactly Bearer plus the key. The
        // download from the result host must carry no authorization at all.
        const std::string expected = s.host == FakeKie::RESULT_HOST ? "" : std::string("Bearer ") + FakeKie::KEY;
        EXPECT_EQ(s.authorization, expected) << s.path;
    }
    EXPECT_EQ(kie.seen_at("/results/result.png").size(), 1u);
    EXPECT_FALSE(logs.contains(FakeKie::KEY));
}

TEST_F(CoverToolTest, PreacherPhotoIsUploadedAndTheEditRunsOnTheProModel) {
    // A 600x800 three-band JPEG acts as the preacher photo, so an upload happens and the prompt
    // becomes an edit of it.
    vips::VImage::black(600, 800, vips::VImage::option()->set("bands", 3)).jpegsave((dir / "ref.jpg").c_str());
    const ToolResult result = run_tool({{"title", "Вера"}, {"subtitle", "Пастор"}, {"style", "praise"},
                                        {"model", "std"}, {"ref_path", (dir / "ref.jpg").string()}});
    // 18 credits here against 12 for a plain generation, for the photo edit on the pro model.
    EXPECT_EQ(result.cost_credits, 18);
    EXPECT_EQ(result.messages.at(0).caption, "Обложка: Вера · стиль «Прославление»");
    ASSERT_EQ(kie.seen_at("/api/file-stream-upload").size(), 1u);
    const auto body = nlohmann::json::parse(kie.seen_at("/api/v1/jobs/createTask").at(0).body);
    // A photo moves the job to nano-banana-pro even though model std was asked for.
    EXPECT_EQ(body["model"], "nano-banana-pro");
    EXPECT_EQ(body["input"]["image_input"],
              nlohmann::json::array({"https://" + std::string(FakeKie::UPLOAD_HOST) + "/lumar-refs/ref.jpg"}));
    const std::string prompt = body["input"]["prompt"];
    EXPECT_NE(prompt.find("Replace the entire background of this photo with " + std::string(BG_SHORT_PRAISE) + "."),
              std::string::npos);
    EXPECT_NE(prompt.find("place them on the right half of the frame. The person"), std::string::npos);
    // No brace left means every placeholder in the prompt template was filled.
    EXPECT_EQ(prompt.find('{'), std::string::npos);

    // The "pro" model key without a photo.
    run_tool({{"title", "Вера"}, {"model", "pro"}, {"ref_path", (dir / "absent.jpg").string()}});
    // The second run asked for pro with a ref_path that does not exist. It still uses the pro
    // model but sends no image_input, so a missing photo is skipped rather than refused.
    const auto second = nlohmann::json::parse(kie.seen_at("/api/v1/jobs/createTask").at(1).body);
    EXPECT_EQ(second["model"], "nano-banana-pro");
    EXPECT_FALSE(second["input"].contains("image_input"));
}

TEST_F(CoverToolTest, EveryEnvelopeCodeGivesItsHintAndALogLineWithoutTheKey) {
    // Each code, including the unlisted 505, has its own hint; a code without one falls back to
    // showing the number.
    const std::pair<int, std::string> cases[] = {
        {401, "неверный API-ключ Kie.ai"},        {402, "закончились кредиты на Kie.ai"},
        {404, "задача не найдена на Kie.ai"},     {422, "Kie.ai отклонил параметры запроса"},
        {429, "превышен лимит запросов к Kie.ai"}, {455, "Kie.ai на техобслуживании"},
        {500, "внутренняя ошибка Kie.ai"},        {501, "генерация на Kie.ai не удалась"},
        {505, "код 505"},
    };
    // For each code the fake rejects createTask. The refusal wraps the hint, and the log line
    // names the stage, the code and the fake's message.
    for (const auto& [code, hint] : cases) {
        kie.set_script({.create_code = code});
        EXPECT_EQ(refusal({{"title", "Вера"}}), "Генерация не удалась (" + hint + "). Попробуйте ещё раз чуть позже.");
        EXPECT_TRUE(logs.contains("Kie API ошибка (создание задачи): code=" + std::to_string(code) + " msg=refused by script"))
            << code;
    }
    // A 402 on the status poll rather than on creation gives the same hint, and the log names the
    // status stage instead.
    kie.set_script({.status_code = 402});
    EXPECT_EQ(refusal({{"title", "Вера"}}),
              "Генерация не удалась (закончились кредиты на Kie.ai). Попробуйте ещё раз чуть позже.");
    EXPECT_TRUE(logs.contains("Kie API ошибка (статус задачи): code=402"));
    // A wrong key is the service's own refusal.
    kie.set_script({});
    // A different key draws the same hint as code 401, so the tool relies on the service's answer
    // and makes no check of its own.
    EXPECT_EQ(refusal({{"title", "Вера"}}, "wrong-key-0000000000000000"),
              "Генерация не удалась (неверный API-ключ Kie.ai). Попробуйте ещё раз чуть позже.");
    // Across every case above, the key never reached the log.
    EXPECT_FALSE(logs.contains(FakeKie::KEY));
}

TEST_F(CoverToolTest, TaskOutcomesThatEndWithoutACover) {
    struct Case {
        FakeKie::Script script;
        std::string text;
        std::string log;
    } cases[] = {
        {{.states = {"queuing", "fail"}, .fail_msg = "NSFW content"}, std::string(GENERATION_FAILED),
         "Kie генерация упала: NSFW content"},
        {{.states = {"fail"}, .fail_code = "500"}, std::string(GENERATION_FAILED), "Kie генерация упала: 500"},
        {{.states = {"fail"}}, std::string(GENERATION_FAILED), "Kie генерация упала: без деталей"},
        {{.states = {"success"}, .result_json = "{not json"}, std::string(RESULT_UNREADABLE), ""},
        {{.states = {"success"}, .result_json = R"({"resultUrls": []})"}, std::string(NO_RESULT_URLS), ""},
        {{.picture = "%PDF-1.4 not a picture"}, std::string(RESULT_NOT_FETCHED), ""},
        {{.picture_status = 404}, std::string(RESULT_NOT_FETCHED), ""},
    };
    // The cases cover three kinds of outcome. A failed task comes with a message, only a code, or
    // neither. A success has an unparsable or empty result list. Or the download returns a
    // non-image or a 404. Only the failed-task cases are logged.
    for (const Case& c : cases) {
        kie.set_script(c.script);
        EXPECT_EQ(refusal({{"title", "Вера"}}), c.text) << c.text;
        // An empty log text means the case writes nothing to check.
        if (!c.log.empty()) {
            EXPECT_TRUE(logs.contains(c.log)) << c.log;
        }
    }
}

TEST_F(CoverToolTest, TaskStillGeneratingAfterTheLimitIsTooSlow) {
    kie.set_script({.states = {"generating"}});
    KieOptions options = options_for(kie);
    // With the fake stuck in generating and a 20 ms poll, a 300 ms limit leaves room for several
    // polls before the wait is given up.
    options.task_limit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal({{"title", "Вера"}}, FakeKie::KEY, options),
              "Генерация занимает дольше обычного — попробуйте ещё раз позже.");
    // The 5 s bound shows that the limit, not the fake, ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_GE(kie.seen_at("/api/v1/jobs/recordInfo").size(), 3u);
}

TEST_F(CoverToolTest, ResultAddressesThatMustNotBeFetched) {
    const std::string port = std::to_string(kie.port());
    // Each address breaks one rule: plain http, a loopback name or number, a non-public number,
    // user info in the authority, or a non-http scheme.
    const std::string urls[] = {
        "http://" + std::string(FakeKie::RESULT_HOST) + ":" + port + "/results/plain.png",
        "https://127.0.0.1:" + port + "/results/loopback.png",
        "https://localhost:" + port + "/results/localhost.png",
        "https://[::1]:" + port + "/results/v6.png",
        "https://169.254.169.254/latest/meta-data",
        "https://10.0.0.7/results/private.png",
        "https://192.168.1.1/results/private.png",
        "https://user:secret@" + std::string(FakeKie::RESULT_HOST) + ":" + port + "/results/userinfo.png",
        "file:///etc/passwd",
    };
    for (const std::string& url : urls) {
        kie.set_script({.states = {"success"}, .result_json = nlohmann::json{{"resultUrls", {url}}}.dump()});
        EXPECT_EQ(refusal({{"title", "Вера"}}), RESULT_NOT_FETCHED) << url;
    }
    // rfind at position 0 is a prefix test. No recorded path starts with /results/, so none of
    // these addresses was fetched, even those naming the fake's own port.
    for (const auto& s : kie.seen()) EXPECT_NE(s.path.rfind("/results/", 0), 0u) << s.path;

    // A result larger than the limit is cut off and refused.
    kie.set_script({});
    KieOptions small = options_for(kie);
    // A 1000-byte cap is below the fake picture's size, so the download is cut. The absent bg.png
    // shows that nothing partial is left behind.
    small.max_download = 1000;
    EXPECT_EQ(refusal({{"title", "Вера"}}, FakeKie::KEY, small), RESULT_NOT_FETCHED);
    EXPECT_FALSE(std::filesystem::exists(dir / "bg.png"));
}

// The result address may only be a public one, in whatever form it is written: IPv6
// forms that carry a private IPv4 address inside reach the same machines.
TEST(ResultAddress, OnlyPublicAddressesInAnyFormArePassed) {
    // Default client options, so only the address as written decides.
    const net::ClientOptions none;
    struct Case {
        const char* host;
        bool passed;
    } cases[] = {
        {"93.184.216.34", true},
        {"[2606:4700::6810:84e5]", true},
        {"[::ffff:93.184.216.34]", true},
        {"[64:ff9b::5db8:d822]", true},  // NAT64 of a public address
        {"[2002:5db8:d822::1]", true},   // 6to4 of a public address
        {"10.0.0.7", false},
        {"[::ffff:10.0.0.7]", false},
        {"[::ffff:127.0.0.1]", false},
        {"[::10.0.0.7]", false},
        {"[::127.0.0.1]", false},
        {"[::ffff:0:a9fe:a9fe]", false},
        {"[64:ff9b::a9fe:a9fe]", false},  // NAT64 of 169.254.169.254
        {"[64:ff9b::c0a8:101]", false},   // NAT64 of 192.168.1.1
        {"[64:ff9b:1::a00:7]", false},
        {"[2002:a00:7::1]", false},       // 6to4 of 10.0.0.7
        {"[2002:7f00:1::]", false},       // 6to4 of 127.0.0.1
        {"[2001:db8::1]", false},
        {"[2001:0:4136:e378:8000:63bf:3fff:fdd2]", false},  // Teredo
        {"[3fff::1]", false},
        {"[100::1]", false},
        {"[5f00::1]", false},
        {"[fc00::1]", false},
        {"[fe80::1]", false},
        {"[fec0::1]", false},
        {"[ff02::1]", false},
        {"[::]", false},
        {"[::1]", false},
        {"0.1.2.3", false},
        {"100.64.0.1", false},
        {"192.0.0.8", false},
        {"192.0.2.10", false},
        {"192.88.99.1", false},
        {"198.18.0.1", false},
        {"198.19.255.1", false},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"224.0.0.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
    };
    // Each host is placed in an https URL, and has_value() tells whether result_address let it
    // through.
    for (const Case& c : cases)
        EXPECT_EQ(result_address(std::string("https://") + c.host + "/r.png", none).has_value(), c.passed) << c.host;
}

TEST_F(CoverToolTest, ServiceOutOfReachAndUploadRefused) {
    KieOptions gone = options_for(kie);
    // A free port on the API host means nothing listens there, so the connect fails and the
    // refusal is SERVICE_UNAVAILABLE.
    gone.api_origin = "https://" + std::string(FakeKie::API_HOST) + ":" + std::to_string(testing::free_port());
    EXPECT_EQ(refusal({{"title", "Вера"}}, FakeKie::KEY, gone), SERVICE_UNAVAILABLE);

    vips::VImage::black(60, 80).jpegsave((dir / "ref.jpg").c_str());
    KieOptions no_upload = options_for(kie);
    no_upload.upload_origin = kie.api_origin();  // the job host has no upload endpoint
    EXPECT_EQ(refusal({{"title", "Вера"}, {"ref_path", (dir / "ref.jpg").string()}}, FakeKie::KEY, no_upload),
              REFERENCE_NOT_UPLOADED);
    // No createTask was recorded. The upload refusal stops the job before a task is made, and the
    // first case never reached the fake at all.
    EXPECT_TRUE(kie.seen_at("/api/v1/jobs/createTask").empty());
}

TEST_F(CoverToolTest, InputIsCheckedBeforeAnythingElse) {
    // 90 letter-and-combining-mark pairs make 180 code points. Passing below shows the 90 limit
    // counts letters, not code points.
    const std::string ninety_decomposed = [] {
        std::string s;
        for (int i = 0; i < 90; ++i) s += "и\u0306";  // 90 letters, 180 code points
        return s;
    }();
    struct Case {
        nlohmann::json input;
        std::string text;
    } cases[] = {
        {{{"title", "   "}}, "Нужен заголовок обложки."},
        {{{"subtitle", "Пастор"}}, "Нужен заголовок обложки."},
        {{{"title", std::string(91, 'a')}}, "Заголовок слишком длинный — максимум 90 символов."},
        {{{"title", "Вера"}, {"subtitle", std::string(61, 'b')}}, "Подзаголовок слишком длинный — максимум 60 символов."},
        {{{"title", "Вера"}, {"style", "neon"}},
         "Неизвестный стиль обложки. Доступны: preach («Проповедь»), praise («Прославление»), gradient («Градиент»), "
         "bible («Библейская сцена»), minimal («Минимализм»), nature («Природа»)"},
    };
    // Each case is refused the same way with and without a key, so input is checked before the key
    // chooses a path.
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.input), c.text) << c.input.dump();
        EXPECT_EQ(refusal(c.input, ""), c.text) << c.input.dump();
    }
    // None of the refused inputs produced a request to the fake.
    EXPECT_TRUE(kie.seen().empty());
    // An empty key takes the template path, so these runs make no request. An empty refusal means
    // they succeeded, with 60 characters being exactly at the subtitle limit.
    EXPECT_EQ(refusal({{"title", ninety_decomposed}}, ""), "");
    EXPECT_EQ(refusal({{"title", "Вера"}, {"subtitle", std::string(60, 'b')}, {"style", "light"}}, ""), "");
}

TEST_F(CoverToolTest, WithoutAKeyTheCoverComesFromTheTemplatesAndCostsNothing) {
    // With an empty key, the caption marks the template, the cost is 0 and the cover is cover.jpg
    // in the folder, with no request made.
    const ToolResult result = run_tool({{"title", " Вера "}, {"subtitle", "Пастор"}}, "");
    EXPECT_EQ(result.messages.at(0).caption, "Обложка по шаблону: Вера");
    EXPECT_EQ(result.cost_credits, 0);
    EXPECT_EQ(result.messages.at(0).path, dir / "cover.jpg");
    EXPECT_TRUE(kie.seen().empty());

    // make_cover reads the church's own key from the vault; template_only ignores it.
    // (Requests are named variables: GCC 12 destroys a temporary inside a co_await
    // expression twice.)
    CoverTool tool(pool, options_for(kie));
    const std::filesystem::path root = testing::source_dir();
    testing::TempDir home;
    // A vault in its own temp home, empty at first, so has_key starts false.
    secrets::Vault vault(home.path());
    EXPECT_FALSE(has_key(vault));
    // The key is stored with spaces around it. The generated run below succeeds against the fake,
    // which refuses other keys, so the spaces are trimmed on use.
    vault.put("ai", {{"api_key", std::string(" ") + FakeKie::KEY + " "}});
    EXPECT_TRUE(has_key(vault));
    // template_only makes no request even though the vault now holds a key.
    const CoverRequest template_only{.title = "Вера", .subtitle = "Пастор", .template_only = true};
    const auto path = testing::run<std::filesystem::path>([&]() -> awaitable<std::filesystem::path> {
        co_return co_await make_cover(tool, vault, root, dir.path(), template_only);
    });
    EXPECT_EQ(path, dir / "cover.jpg");
    EXPECT_TRUE(kie.seen().empty());
    const CoverRequest generated_request{.title = "Вера"};
    const auto generated = testing::run<std::filesystem::path>([&]() -> awaitable<std::filesystem::path> {
        co_return co_await make_cover(tool, vault, root, dir.path(), generated_request);
    });
    EXPECT_EQ(generated, dir / "cover.jpg");
    // Exactly one createTask, from the generated request alone.
    EXPECT_EQ(kie.seen_at("/api/v1/jobs/createTask").size(), 1u);
}

TEST_F(CoverToolTest, ImageWorkLeavesTheEventLoopFree) {
    CoverTool tool(pool, options_for(kie));
    const ToolContext ctx{{{KIE_AI_API_KEY, ""}, {ROOT_DIR, testing::source_dir().string()}}, dir.path()};
    const Job job{0, 0, "covers", {{"title", "Вера"}, {"subtitle", "Пастор"}}};
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    Clock::time_point start, end;
    bool done = false;
    testing::run([&]() -> awaitable<void> {
        // A ticker on the same executor records the time about every 5 ms until done is set.
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [&]() -> awaitable<void> {
                while (!done) {
                    ticks.push_back(Clock::now());
                    co_await sleep_for(5ms);
                }
            },
            asio::detached);
        start = Clock::now();
        co_await tool.run(job, ctx);
        end = Clock::now();
        done = true;
    });
    // Drawing and encoding took a while, and the loop kept ticking all along.
    Clock::duration widest{};
    // The widest gap between consecutive ticks is the longest the loop was blocked.
    for (std::size_t i = 1; i < ticks.size(); ++i) widest = std::max(widest, ticks[i] - ticks[i - 1]);
    EXPECT_GE(ticks.size(), 3u);
    // At least three ticks, with no gap as long as half the run, show that the loop kept running
    // while the cover was drawn and encoded.
    EXPECT_LT(widest, (end - start) / 2);
}

}  // namespace
}  // namespace lumar::covers
