// The relay's calls to the receiver's HTTP API, against a loopback server that checks
// them as the receiver would.
#include "agent/relay/receiver.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "tests/support/loopback_server.hpp"

namespace lumar::relay {
namespace {

using nlohmann::json;
using testing::LoopbackServer;
using testing::Tls;

struct FakeReceiver {
    LoopbackServer server{Tls::none};
    std::mutex mutex;
    std::set<int> client_ports;
    std::vector<std::string> patches;

    FakeReceiver() {
        // Basic auth of api:"p:ss wörd", as the receiver's internal user list would hold it.
        auto authorised = [](const httplib::Request& req) {
            return req.get_header_value("Authorization") == "Basic YXBpOnA6c3Mgd8O2cmQ=";
        };
        server.http().Get("/v3/paths/get/live", [this, authorised](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                client_ports.insert(req.remote_port);
            }
            if (!authorised(req)) {
                res.status = 401;
                return;
            }
            res.set_content(R"({"ready":true,"readyTime":"t"})", "application/json");
        });
        server.http().Get("/v3/rtmpconns/list", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{not json", "application/json");
        });
        server.http().Patch("/v3/config/paths/patch/live",
                            [this, authorised](const httplib::Request& req, httplib::Response& res) {
                                if (!authorised(req) || req.get_header_value("Content-Type") != "application/json") {
                                    res.status = 400;
                                    return;
                                }
                                std::lock_guard lock(mutex);
                                patches.push_back(req.body);
                            });
        server.start();
    }
};

TEST(ReceiverApi, CallsCarryTheLoginAndShareOneConnection) {
    FakeReceiver receiver;
    auto api = make_http_api(receiver.server.port(), ApiLogin{"api", "p:ss wörd"});
    for (int i = 0; i < 3; ++i) {
        auto path = api->get("/v3/paths/get/live");
        ASSERT_TRUE(path) << i;
        EXPECT_EQ((*path)["ready"], true);
    }
    // Two requests every two seconds for hours: one kept connection, not one each.
    EXPECT_EQ(receiver.client_ports.size(), 1u);

    api->patch("/v3/config/paths/patch/live", json{{"record", false}});
    ASSERT_EQ(receiver.patches.size(), 1u);
    EXPECT_EQ(json::parse(receiver.patches[0]), (json{{"record", false}}));

    // Whatever goes wrong, a reading call yields nothing and a change throws.
    EXPECT_EQ(api->get("/v3/rtmpconns/list?itemsPerPage=1000"), std::nullopt) << "bad JSON";
    EXPECT_EQ(api->get("/v3/paths/get/other"), std::nullopt) << "error status";
    EXPECT_EQ(make_http_api(receiver.server.port())->get("/v3/paths/get/live"), std::nullopt) << "no login";
    EXPECT_THROW(make_http_api(receiver.server.port())->patch("/v3/config/paths/patch/live", json{{"record", true}}),
                 ReceiverApiError);
    EXPECT_EQ(make_http_api(testing::free_port())->get("/v3/paths/get/live"), std::nullopt) << "no answer";
}

}  // namespace
}  // namespace lumar::relay
