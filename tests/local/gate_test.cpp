// Who the page answers: only requests naming it by its own host, carrying its secret where
// a foreign page cannot put it, and not sent from another site. Everyone else gets the same
// empty 404 and changes nothing.
#include <gtest/gtest.h>

#include "tests/local/page_fixture.hpp"

namespace lumar::local::testing {
namespace {

// One request the page must refuse, kept as raw HTTP text with its placeholders still in it; the
// name goes to SCOPED_TRACE so a failure says which case it was.
struct Refusal {
    const char* name;
    std::string request;  // with {HOST}, {KEY} and {BODY} filled in
};

// Fills every placeholder with this page's host, its secret and a fixed pairing body, and {LEN}
// with that body's length, so each case's Content-Length matches what is sent; {PORT} is left for
// the caller.
std::string fill(std::string text, const std::string& host, const std::string& key) {
    const std::string body = R"({"code":"ABCD-EF12"})";
    auto put = [&](const std::string& mark, const std::string& value) {
        // The next search starts past the inserted value, so a value that contains its own mark is
        // not replaced again and the loop ends.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    };
    put("{HOST}", host);
    put("{KEY}", key);
    // The body is 20 bytes, so every {LEN} becomes "20".
    put("{LEN}", std::to_string(body.size()));
    put("{BODY}", body);
    return text;
}

// Request line and headers of a pairing post without the blank line that ends them, so a case can
// add its own headers and then "\r\n\r\n{BODY}"; it already has one Host, which is why the
// two-hosts post adds just one more.
const std::string POST_PAIR = "POST /pair HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\nContent-Length: {LEN}\r\n";

TEST(PageGate, StrangersGetAnEmpty404AndChangeNothing) {
    auto calls = std::make_shared<CallLog>();
    PageFixture page(recording_context(calls));
    // Several cases carry the right secret in the right place, so that only the fault their name
    // gives stands between them and being served.
    const std::vector<Refusal> cases = {
        {"foreign host with the secret", "GET /?k={KEY} HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
        {"foreign host with our port", "GET /state?k={KEY} HTTP/1.1\r\nHost: evil.example:{PORT}\r\n\r\n"},
        {"host that only starts like ours", "GET /?k={KEY} HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n"},
        {"no host", "GET /?k={KEY} HTTP/1.0\r\n\r\n"},
        {"two hosts", "GET /?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\nHost: {HOST}\r\n\r\n"},
        {"two hosts on a post", POST_PAIR + "Host: evil.example\r\nX-Lumar-Key: {KEY}\r\n\r\n{BODY}"},
        {"page without the secret", "GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"state without the secret", "GET /state HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"wrong secret", "GET /?k=AAAAAAAAAAAAAAAAAAAAAAAA HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"secret with a tail", "GET /?k={KEY}x HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"post with the secret only in the query",
         "POST /pair?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\nContent-Length: {LEN}\r\n\r\n{BODY}"},
        {"post with a wrong header", POST_PAIR + "X-Lumar-Key: {KEY}x\r\n\r\n{BODY}"},
        {"post with a foreign origin", POST_PAIR + "X-Lumar-Key: {KEY}\r\nOrigin: https://evil.example\r\n\r\n{BODY}"},
        {"post with an opaque origin", POST_PAIR + "X-Lumar-Key: {KEY}\r\nOrigin: null\r\n\r\n{BODY}"},
        {"post with our host over https", POST_PAIR + "X-Lumar-Key: {KEY}\r\nOrigin: https://{HOST}\r\n\r\n{BODY}"},
        {"post from another site", POST_PAIR + "X-Lumar-Key: {KEY}\r\nSec-Fetch-Site: cross-site\r\n\r\n{BODY}"},
        {"post from the same site but another origin",
         POST_PAIR + "X-Lumar-Key: {KEY}\r\nSec-Fetch-Site: same-site\r\n\r\n{BODY}"},
        {"options", "OPTIONS /pair HTTP/1.1\r\nHost: {HOST}\r\nOrigin: https://evil.example\r\n"
                    "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: x-lumar-key\r\n\r\n"},
        {"options with the secret", "OPTIONS /?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\nX-Lumar-Key: {KEY}\r\n\r\n"},
        {"head", "HEAD /?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"put", "PUT /pair HTTP/1.1\r\nHost: {HOST}\r\nX-Lumar-Key: {KEY}\r\nContent-Length: {LEN}\r\n\r\n{BODY}"},
        {"delete", "DELETE /pair HTTP/1.1\r\nHost: {HOST}\r\nX-Lumar-Key: {KEY}\r\n\r\n"},
        {"unknown method", "BREW /?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\nX-Lumar-Key: {KEY}\r\n\r\n"},
        {"unknown path with the secret", "GET /secrets?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"unknown post path with the secret",
         "POST /shutdown HTTP/1.1\r\nHost: {HOST}\r\nX-Lumar-Key: {KEY}\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request = fill(c.request, page.host(), page.address().secret);
        auto at = request.find("{PORT}");
        // Only the first {PORT} is replaced, and 6 is its length; the one case that uses it has it
        // once.
        if (at != std::string::npos) request.replace(at, 6, std::to_string(page.address().port));
        // raw_request stops after a quiet poll once an answer with "Content-Length: 0" has
        // arrived, so an empty 404 does not cost its five-second wait.
        RawAnswer answer = raw_request(page.address().port, request);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, "");
        // A refusal shows nothing: no CORS header that would let a foreign page read it, and
        // neither a server name nor a content type.
        EXPECT_FALSE(answer.has_header_starting("access-control-"));
        EXPECT_EQ(answer.headers.count("server"), 0u);
        EXPECT_EQ(answer.headers.count("content-type"), 0u);
    }
    // No case reached an agent function, not even the posts that had the right secret in their
    // header.
    EXPECT_TRUE(calls->calls().empty());
}

// The same requests are served once they are the page's own, so the table above refuses
// for the reason it names and not for a fault of the request's form.
TEST(PageGate, ThePagesOwnRequestsAreServed) {
    auto calls = std::make_shared<CallLog>();
    PageFixture page(recording_context(calls));
    const std::string port = std::to_string(page.address().port);
    // Both the address and the localhost name pass as the host, and a post with no Origin or
    // Sec-Fetch-Site at all is served like one from the page.
    const std::vector<Refusal> cases = {
        {"page by address", "GET /?k={KEY} HTTP/1.1\r\nHost: {HOST}\r\n\r\n"},
        {"page by localhost", "GET /?k={KEY} HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"},
        {"post from the page", POST_PAIR + "X-Lumar-Key: {KEY}\r\nOrigin: http://{HOST}\r\nSec-Fetch-Site: same-origin\r\n\r\n{BODY}"},
        {"post from the page by localhost",
         "POST /pair HTTP/1.1\r\nHost: localhost:" + port +
             "\r\nContent-Length: {LEN}\r\nX-Lumar-Key: {KEY}\r\nOrigin: http://localhost:" + port + "\r\n\r\n{BODY}"},
        {"post without browser headers", POST_PAIR + "X-Lumar-Key: {KEY}\r\n\r\n{BODY}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawAnswer answer = raw_request(page.address().port, fill(c.request, page.host(), page.address().secret));
        EXPECT_EQ(answer.status, 200);
        EXPECT_FALSE(answer.body.empty());
        EXPECT_FALSE(answer.has_header_starting("access-control-"));
    }
    // The three posts to /pair each reach pair_code once; the two page loads add nothing, as the
    // recording status function logs no call.
    EXPECT_EQ(calls->calls().size(), 3u);
}

// A stranger's large body is read and dropped without holding the server: the page answers
// its own request at once afterwards.
TEST(PageGate, AStrangersLargeBodyIsDropped) {
    auto calls = std::make_shared<CallLog>();
    PageFixture page(recording_context(calls));
    // A client of its own, because the fixture's post always adds the right secret and this body
    // must come from a stranger.
    httplib::Client client("127.0.0.1", page.address().port);
    auto refused = client.Post("/pair", {{"X-Lumar-Key", "wrong"}}, std::string(200000, 'x'), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(refused->body, "");
    // A 200 here, right after the 200000-byte refusal, shows that body did not leave the server
    // stuck.
    auto served = page.post("/pair", nlohmann::json{{"code", "ABCD-EF12"}});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // Only the served code is recorded; the refused body reached no agent function.
    EXPECT_EQ(calls->calls(), std::vector<std::string>{"pair_code:ABCD-EF12"});
}

}  // namespace
}  // namespace lumar::local::testing
