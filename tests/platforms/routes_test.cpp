/*
 * Tests the route table that holds eleven named settings for the platform clients: service
 * addresses, ingest hosts, a category number, an API version and a user agent. routes::under
 * decides whether a host lies under a list of roots. routes::check refuses or normalises one named
 * value. Routes keeps the built-in values, replaces them with checked server values through apply
 * and reads a stored record through load. A refused value keeps its built-in, an answer that is
 * malformed as a whole restores every built-in, and a category from the environment outranks the
 * server.
 */
#include "agent/platforms/routes.hpp"

#include <gtest/gtest.h>

#include "tests/support/fixtures.hpp"

namespace lumar::platforms {
namespace {

using nlohmann::json;
namespace r = routes;

// Builds n distinct host names under the VK ingest root; 20 of them is the longest list check
// accepts and 21 is refused.
json hosts_list(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back("h" + std::to_string(i) + ".vkuser.net");
    return list;
}

// A host is under a root only when it equals the root or ends in a dot followed by the root. Case
// and one trailing dot are ignored. Every label must be non-empty, contain no underscore and
// neither start nor end with a hyphen, so a lookalike that only ends in the root's letters fails.
TEST(Routes, UnderAcceptsRootsAndTheirSubdomainsOnly) {
    struct Case {
        std::string host;
        bool under;
    };
    for (const auto& c : std::vector<Case>{
             {"rutube.ru", true},
             {"studio.rutube.ru", true},
             {"A.B.RuTube.Ru.", true},
             {"evilrutube.ru", false},
             {"rutube.ru.evil.com", false},
             {"rutube", false},
             {"-a.rutube.ru", false},
             {"a-.rutube.ru", false},
             {"a_b.rutube.ru", false},
             {"a..rutube.ru", false},
             {"", false},
             {".rutube.ru", false},
             {"rutube.ru..", false},
         })
        EXPECT_EQ(r::under(c.host, r::RUTUBE_ROOTS), c.under) << c.host;
}

TEST(Routes, CheckAcceptsOnlyWellFormedValuesOnThePlatformsDomains) {
    const json REFUSED;  // null: the value is refused
    struct Case {
        const char* name;
        json value;
        json want;
    };
    // The address is well formed apart from its length, so its refusal can only come from length.
    std::string long_address = "https://studio.rutube.ru/" + std::string(476, 'a');  // 501 characters
    // https routes accept no port other than 443, which is kept as written, and refuse a query, a
    // fragment, user info, white space, control characters, another scheme and IP hosts. Scheme
    // and host are lowercased and the host's trailing dot is dropped. The API and ingest routes
    // lose a trailing slash, the referer and refresh routes keep it, and ORIGIN takes no path at
    // all. rtmp and rtmps take any port up to 65535. The category must be a JSON integer from 1 to
    // 99999. The version is one or two digits, a dot and one to four digits. The user agent is 1
    // to 300 ASCII characters without tabs.
    std::vector<Case> cases = {
        // https addresses: scheme, port, user info, query, fragment, white space
        {r::RUTUBE_API, "https://studio.rutube.ru/api", "https://studio.rutube.ru/api"},
        {r::RUTUBE_API, "https://studio.rutube.ru:443/api/", "https://studio.rutube.ru:443/api"},
        {r::RUTUBE_API, "https://studio.rutube.ru:8443/api", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru:99999/api", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru:x/api", REFUSED},
        {r::RUTUBE_API, "http://studio.rutube.ru/api", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru/api?x=1", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru/api#top", REFUSED},
        {r::RUTUBE_API, "https://user@studio.rutube.ru/api", REFUSED},
        {r::RUTUBE_API, "https://u:p@studio.rutube.ru/api", REFUSED},
        {r::RUTUBE_API, "https://rutube.ru@evil.com/api", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru/api ", REFUSED},
        {r::RUTUBE_API, " https://studio.rutube.ru/api", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru/a\tpi", REFUSED},
        {r::RUTUBE_API, "https://studio.rutube.ru/\x7f", REFUSED},
        {r::RUTUBE_API, "https://evilrutube.ru/api", REFUSED},
        {r::RUTUBE_API, "https://rutube.ru.evil.com/api", REFUSED},
        {r::RUTUBE_API, "https://127.0.0.1/api", REFUSED},
        {r::RUTUBE_API, "HTTPS://Studio.RUTUBE.ru./api", "https://studio.rutube.ru/api"},
        {r::RUTUBE_API, long_address, REFUSED},
        {r::RUTUBE_API, 5, REFUSED},
        {r::RUTUBE_API, "", REFUSED},
        {r::RUTUBE_REFERER, "https://studio.rutube.ru/create-stream/", "https://studio.rutube.ru/create-stream/"},
        {r::RUTUBE_REFRESH, "https://studio.rutube.ru/multipass/api/v3/accounts/token/",
         "https://studio.rutube.ru/multipass/api/v3/accounts/token/"},
        {r::RUTUBE_UPLOAD, "https://u.rutube.ru/", "https://u.rutube.ru"},
        {r::RUTUBE_ORIGIN, "https://studio.rutube.ru/", "https://studio.rutube.ru"},
        {r::RUTUBE_ORIGIN, "https://studio.rutube.ru", "https://studio.rutube.ru"},
        {r::RUTUBE_ORIGIN, "https://studio.rutube.ru/x", REFUSED},
        {r::VK_API, "https://api.vk.ru/method/", "https://api.vk.ru/method"},
        {r::VK_API, "https://api.vk.com.evil.net/method", REFUSED},
        {r::VK_API, "https://api.rutube.ru/method", REFUSED},
        // rtmp addresses: any port
        {r::YOUTUBE_INGEST, "rtmp://a.rtmp.youtube.com/live2", "rtmp://a.rtmp.youtube.com/live2"},
        {r::YOUTUBE_INGEST, "rtmp://a.rtmp.youtube.com:1935/live2", "rtmp://a.rtmp.youtube.com:1935/live2"},
        {r::YOUTUBE_INGEST, "rtmps://a.rtmp.youtube.com:443/live2", "rtmps://a.rtmp.youtube.com:443/live2"},
        {r::YOUTUBE_INGEST, "rtmp://a.rtmp.youtube.com:70000/live2", REFUSED},
        {r::YOUTUBE_INGEST, "https://a.rtmp.youtube.com/live2", REFUSED},
        {r::YOUTUBE_INGEST, "rtmp://a.rtmp.youtube.com/live2?k=1", REFUSED},
        {r::YOUTUBE_INGEST, "rtmp://youtube.com.evil.org/live2", REFUSED},
        // host lists
        {r::VK_INGEST_HOSTS, json::array({"A.VKUSER.NET", "vkvideo.ru"}), json::array({"a.vkuser.net", "vkvideo.ru"})},
        {r::VK_INGEST_HOSTS, hosts_list(20), hosts_list(20)},
        {r::VK_INGEST_HOSTS, hosts_list(21), REFUSED},
        {r::VK_INGEST_HOSTS, json::array(), REFUSED},
        {r::VK_INGEST_HOSTS, json::array({"a.vkuser.net", 5}), REFUSED},
        {r::VK_INGEST_HOSTS, json::array({"a.vkuser.net", "evil.com"}), REFUSED},
        {r::VK_INGEST_HOSTS, "a.vkuser.net", REFUSED},
        // whole numbers
        {r::RUTUBE_CATEGORY, 1, 1},
        {r::RUTUBE_CATEGORY, 99999, 99999},
        {r::RUTUBE_CATEGORY, true, REFUSED},
        {r::RUTUBE_CATEGORY, 0, REFUSED},
        {r::RUTUBE_CATEGORY, -5, REFUSED},
        {r::RUTUBE_CATEGORY, 100000, REFUSED},
        {r::RUTUBE_CATEGORY, 63.0, REFUSED},
        {r::RUTUBE_CATEGORY, "63", REFUSED},
        // versions
        {r::VK_API_VERSION, "5.199", "5.199"},
        {r::VK_API_VERSION, "12.1234", "12.1234"},
        {r::VK_API_VERSION, "5199", REFUSED},
        {r::VK_API_VERSION, "123.1", REFUSED},
        {r::VK_API_VERSION, "5.12345", REFUSED},
        {r::VK_API_VERSION, "5.199\n", REFUSED},
        {r::VK_API_VERSION, 5.199, REFUSED},
        // text
        {r::RUTUBE_USER_AGENT, "Mozilla/5.0 (X11)", "Mozilla/5.0 (X11)"},
        {r::RUTUBE_USER_AGENT, std::string(300, 'a'), std::string(300, 'a')},
        {r::RUTUBE_USER_AGENT, std::string(301, 'a'), REFUSED},
        {r::RUTUBE_USER_AGENT, "", REFUSED},
        {r::RUTUBE_USER_AGENT, "Мозилла", REFUSED},
        {r::RUTUBE_USER_AGENT, "a\tb", REFUSED},
        // names outside the eleven
        {"rutube_api_v2", "https://studio.rutube.ru/api", REFUSED},
    };
    for (const auto& c : cases) {
        auto got = r::check(c.name, c.value);
        // check returns an empty optional on refusal, and value_or turns it into JSON null, which
        // is what REFUSED holds; this lets one comparison cover both refusals and normalised
        // accepted values.
        EXPECT_EQ(got.value_or(json()), c.want) << c.name << " = " << c.value.dump();
    }
}

TEST(Routes, ApplyReplacesCheckedValuesAndRestoresEverythingElse) {
    Routes routes;
    const auto builtin = routes.builtin();
    // Exactly eleven routes, each built-in passing its own check, so an ill-formed default fails
    // here rather than at run time.
    ASSERT_EQ(builtin.size(), 11u);
    for (const auto& [name, value] : builtin) EXPECT_TRUE(r::check(name, value)) << "built-in " << name;
    // The built-ins give category 63 and six VK ingest hosts; later tests rely on 63 as the
    // fallback.
    EXPECT_EQ(routes.number(r::RUTUBE_CATEGORY), 63);
    EXPECT_EQ(routes.hosts(r::VK_INGEST_HOSTS).size(), 6u);

    testing::LogCapture log;
    // The log quotes only the first 40 characters of this 60-character unknown name, so long names
    // from the server are cut before they are logged.
    std::string long_name(60, 'z');
    // One answer holds a value that normalises (trailing slash), one refused for its port, one
    // accepted number and one unknown name. apply returns only the accepted values, in normalised
    // form, and leaves the refused route on its built-in.
    auto accepted = routes.apply({{"rev", 4},
                                  {"routes",
                                   {{r::VK_API, "https://api.vk.ru/method/"},
                                    {r::RUTUBE_API, "https://studio.rutube.ru:8080/api"},
                                    {r::RUTUBE_CATEGORY, 70},
                                    {long_name, 1}}}});
    EXPECT_EQ(accepted, (RouteTable{{r::VK_API, "https://api.vk.ru/method"}, {r::RUTUBE_CATEGORY, 70}}));
    EXPECT_EQ(routes.text(r::VK_API), "https://api.vk.ru/method");
    EXPECT_EQ(routes.number(r::RUTUBE_CATEGORY), 70);
    EXPECT_EQ(routes.value(r::RUTUBE_API), builtin.at(r::RUTUBE_API)) << "a refused value keeps the built-in";
    EXPECT_TRUE(log.contains("INFO lumar.routes: маршрут '" + std::string(40, 'z') +
                             "' этой версии неизвестен, пропускаю"));
    EXPECT_TRUE(log.contains(
        "WARNING lumar.routes: маршрут rutube_api отклонён: значение не годится, оставляю встроенное"));
    // The summary line names the accepted routes but none of their values.
    EXPECT_TRUE(log.contains("INFO lumar.routes: маршруты с сервера: rutube_category, vk_api"));

    // Malformed answers: no routes member, routes that are not an object, an answer that is not an
    // object, an empty routes object, and routes whose only value is refused. Before each one a
    // valid apply moves vk_api off its built-in, so the snapshot check proves the broken answer
    // resets it instead of keeping the earlier server value.
    for (const json& broken : {json{{"rev", 5}}, json{{"routes", "x"}}, json::array(), json{{"routes", json::object()}},
                               json{{"routes", {{r::VK_API, "https://evil.com/method"}}}}}) {
        routes.apply({{"routes", {{r::VK_API, "https://api.vk.ru/method"}}}});
        EXPECT_TRUE(routes.apply(broken).empty());
        EXPECT_EQ(routes.snapshot(), builtin) << "a broken answer restores every built-in value: " << broken.dump();
    }
}

TEST(Routes, CategoryFromTheEnvironmentWinsOverTheServer) {
    // The environment pins the category: apply still reports the server's 80 as accepted, but
    // number keeps returning 77.
    Routes pinned(Routes::Options{.rutube_category_env = "77"});
    EXPECT_EQ(pinned.number(r::RUTUBE_CATEGORY), 77);
    auto accepted = pinned.apply({{"routes", {{r::RUTUBE_CATEGORY, 80}}}});
    EXPECT_EQ(accepted.at(r::RUTUBE_CATEGORY), 80) << "the check still accepts the value";
    EXPECT_EQ(pinned.number(r::RUTUBE_CATEGORY), 77);

    // A category from the environment that does not parse as a number is ignored, and the built-in
    // 63 stays.
    Routes unusable(Routes::Options{.rutube_category_env = "abc"});
    EXPECT_EQ(unusable.number(r::RUTUBE_CATEGORY), 63);
}

TEST(Routes, LoadAppliesTheStoredRecordAndKnownRevReadsItsRevision) {
    Routes routes;
    // load calls the reader and applies its record like a server answer.
    routes.load([] { return json{{"rev", 9}, {"routes", {{r::VK_API_VERSION, "5.131"}}}}; });
    EXPECT_EQ(routes.text(r::VK_API_VERSION), "5.131");
    // A reader that throws leaves the table as the previous load set it.
    routes.load([]() -> json { throw std::runtime_error("vault locked"); });
    EXPECT_EQ(routes.text(r::VK_API_VERSION), "5.131") << "an unreadable record changes nothing";

    struct Case {
        std::function<json()> read;
        std::string rev;
    };
    // known_rev gives rev as text, whether it is stored as a number or a string; a missing or null
    // rev, a record that is not an object, or a reader that throws all give "0".
    for (const auto& c : std::vector<Case>{
             {[] { return json{{"rev", 9}, {"routes", json::object()}}; }, "9"},
             {[] { return json{{"rev", "2026-12-01"}}; }, "2026-12-01"},
             {[] { return json{{"routes", json::object()}}; }, "0"},
             {[] { return json{{"rev", nullptr}}; }, "0"},
             {[] { return json(); }, "0"},
             {[] { return json("text"); }, "0"},
             {[]() -> json { throw std::runtime_error("broken"); }, "0"},
         })
        EXPECT_EQ(Routes::known_rev(c.read), c.rev);
}

}  // namespace
}  // namespace lumar::platforms
