/*
 * Checks that FakeServer refuses requests before any scripted answer. A missing or wrong
 * X-Agent-Key gets 401, a form body to seal/done or a multipart with only a title to cover gets
 * 400, and an unknown path gets 404, while redeem needs no key. Every request is recorded, refused
 * ones included. The second host, elsewhere, answers any path and keeps its own log.
 */
#include "tests/support/fake_server.hpp"

#include <gtest/gtest.h>

namespace lumar::testing {
namespace {

using nlohmann::json;

// The fake refuses what the real server would refuse, before any scripted answer.
TEST(FakeServer, ChecksKeyAndBodyFormatsLikeTheRealServer) {
    FakeServer fake;
    auto http = fake.client();
    struct Case {
        net::Request request;
        int status;
    };
    std::vector<Case> cases = {
        {{.url = fake.base() + "/api/agent/people"}, 401},
        {{.url = fake.base() + "/api/agent/people", .headers = {{"X-Agent-Key", "wrong"}}}, 401},
        {{.url = fake.base() + "/api/agent/people", .headers = {{"X-Agent-Key", fake.agent_key()}}}, 200},
        {{.method = "POST", .url = fake.base() + "/api/agent/seal/done", .headers = {{"X-Agent-Key", fake.agent_key()}},
          .body = net::Raw{"code=1", "application/x-www-form-urlencoded"}},
         400},
        {{.method = "POST", .url = fake.base() + "/api/agent/cover", .headers = {{"X-Agent-Key", fake.agent_key()}},
          .body = net::Multipart{{{.name = "title", .data = "t"}}}},
         400},
        {{.method = "POST", .url = fake.base() + "/api/agent/redeem", .body = net::json_body({{"code", "1"}})}, 200},
        {{.url = fake.base() + "/api/agent/nothing", .headers = {{"X-Agent-Key", fake.agent_key()}}}, 404},
    };
    // The URL is attached so a failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(http.send(c.request).status, c.status) << c.request.url;
    EXPECT_EQ(fake.requests().size(), cases.size());
    // The last case matched no endpoint, so it is recorded with an empty endpoint.
    EXPECT_EQ(fake.requests().back().endpoint, "");

    EXPECT_EQ(http.send({.url = fake.elsewhere() + "/anything?x=1"}).status, 200);
    ASSERT_EQ(fake.elsewhere_requests().size(), 1u);
    // The target keeps its query string.
    EXPECT_EQ(fake.elsewhere_requests()[0].target, "/anything?x=1");
}

}  // namespace
}  // namespace lumar::testing
