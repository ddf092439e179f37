#include "agent/net/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_server.hpp"

namespace lumar::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::TestCa;
using testing::Tls;

Client trusting_client() {
    return Client(ClientOptions{.ca_file = TestCa::shared().ca_file(),
                                .resolve = {{"api.lumar.test", "127.0.0.1"}, {"files.lumar.test", "127.0.0.1"},
                                            {"elsewhere.test", "127.0.0.1"}}});
}

// Only net::Error is caught, so any other exception passes straight out to the test. If the call
// returns normally the test is marked failed and Failure::invalid comes back, so the caller's
// comparison still has a value to compare.
Failure failure_of(const std::function<void()>& call, int* status = nullptr) {
    try {
        call();
    } catch (const Error& e) {
        if (status) *status = e.status();
        return e.failure();
    }
    ADD_FAILURE() << "no net::Error";
    return Failure::invalid;
}

// Records what reached a server, from its handler threads.
struct Seen {
    // Handlers add requests from server threads while the test thread counts and reads them, so
    // every access goes through this mutex.
    std::mutex mutex;
    std::vector<httplib::Request> requests;
    void add(const httplib::Request& r) {
        std::lock_guard lock(mutex);
        requests.push_back(r);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // Returns a copy so it can be inspected after the lock is released; it must only be called
    // once at least one request has arrived, because back() on an empty vector is undefined.
    httplib::Request last() {
        std::lock_guard lock(mutex);
        return requests.back();
    }
};

TEST(HttpClient, SendsMethodsHeadersAndBodiesAndReturnsEveryNonRedirectStatus) {
    LoopbackServer server;
    Seen seen;
    server.http().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seen.add(req);
        res.set_header("X-Lumar-Latest", "1.2.3");
        // The caller picks the status through the X-Want header, so one route can serve both the
        // success case and the error case.
        res.status = req.get_header_value("X-Want") == "404" ? 404 : 200;
        res.set_content("{\"ok\":true}", "application/json");
    });
    server.start();
    auto client = trusting_client();
    std::string url = server.origin("api.lumar.test") + "/echo";

    auto res = client.send({.method = "POST",
                            .url = url,
                            .headers = {{"X-Agent-Key", "k1"}},
                            .body = json_body({{"title", "Воскресное служение"}})});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"ok\":true}");
    EXPECT_EQ(res.header("x-lumar-latest"), "1.2.3") << "header names compare without case";
    EXPECT_FALSE(res.header("X-Missing"));
    auto got = seen.last();
    EXPECT_EQ(got.get_header_value("X-Agent-Key"), "k1");
    EXPECT_EQ(got.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(got.body, "{\"title\":\"Воскресное служение\"}") << "non-ASCII stays unescaped";

    // A Form body is URL-encoded: a name containing a space and a value containing & and = must
    // come back intact once the server decodes it.
    res = client.send({.method = "POST", .url = url, .headers = {{"X-Want", "404"}},
                       .body = Form{{{"a b", "x&y=z"}, {"ru", "да"}}}});
    EXPECT_EQ(res.status, 404) << "an error status is the caller's to judge";
    got = seen.last();
    EXPECT_EQ(got.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got.get_param_value("a b"), "x&y=z");
    EXPECT_EQ(got.get_param_value("ru"), "да");
    // send returns a 404 without throwing; expect_ok is the step that turns a non-success status
    // into an Error.
    EXPECT_THROW(expect_ok(res), Error);
}

TEST(HttpClient, CopiesShareKeptConnectionsAndHeadersCannotSmuggleLines) {
    LoopbackServer server;
    Seen seen;
    server.http().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        seen.add(req);
        res.set_content("{}", "application/json");
    });
    server.start();
    auto client = trusting_client();
    // The copy shares the original's pool of kept connections, which is why both calls show the
    // same client port on the server.
    auto copy = client;
    client.send({.url = server.origin("api.lumar.test") + "/"});
    copy.send({.url = server.origin("api.lumar.test") + "/"});
    ASSERT_EQ(seen.count(), 2u);
    EXPECT_EQ(seen.requests[0].remote_port, seen.requests[1].remote_port) << "the second call reused the connection";

    // Four headers are rejected: CR LF inside a value, NUL inside a value, CR LF inside a name,
    // and an empty name. Each must fail as invalid before any bytes are sent, which is why the
    // request count stays at 2.
    for (const Header& bad : std::vector<Header>{{"X-Agent-Key", "k\r\nX-Evil: 1"},
                                                 {"X-Agent-Key", std::string("k\0x", 3)},
                                                 {"X-Evil: 1\r\nX-A", "v"},
                                                 {"", "v"}})
        EXPECT_EQ(failure_of([&] { client.send({.url = server.origin("api.lumar.test") + "/", .headers = {bad}}); }),
                  Failure::invalid);
    EXPECT_EQ(seen.count(), 2u);
}

// Both proxy variables point at a port nobody listens on, so any request routed through a proxy
// would fail to connect instead of returning 200.
TEST(HttpClient, LoopbackIsReachedDirectlyWhateverProxyTheEnvironmentNames) {
    LoopbackServer server(Tls::none);
    server.http().Get("/v3/paths/get/live", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    server.start();
    // A proxy nobody listens on: a request that went through it would fail to connect.
    std::string proxy = "http://127.0.0.1:" + std::to_string(testing::free_port());
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("HTTP_PROXY", proxy.c_str(), 1);
    // A default Client has no resolve map, so "localhost" is resolved the ordinary way; the
    // plain-HTTP server lets the test skip the certificate question entirely.
    Client client;
    for (std::string host : {"127.0.0.1", "localhost"}) {
        std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/v3/paths/get/live";
        EXPECT_EQ(client.send({.url = url, .timeout = 3s}).status, 200) << host;
    }
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
}

TEST(HttpClient, MultipartSendsFieldsAndStreamsFilesWithNamesAndTypes) {
    testing::TempDir tmp;
    std::string audio(300'000, '\0');
    // i*7 truncated to char cycles through every byte value, NUL included, so any text-mode or
    // C-string handling of the file would corrupt the upload.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = char(i * 7);
    std::ofstream(tmp / "part 1.ogg", std::ios::binary) << audio;

    LoopbackServer server;
    Seen seen;
    server.http().Post("/up", [&](const httplib::Request& req, httplib::Response& res) { seen.add(req); });
    server.start();
    // There are three kinds of part: an inline field with no filename, inline bytes with a
    // filename and type, and a part streamed from a file on disk. The ten-second timeout leaves
    // room for the 300,000-byte upload.
    trusting_client().send({.method = "POST",
                            .url = server.origin("api.lumar.test") + "/up",
                            .body = Multipart{{{.name = "meta", .data = "{\"title\":\"Слово\"}"},
                                               {.name = "ref", .data = "\xFF\xD8jpeg", .filename = "ref.jpg",
                                                .content_type = "image/jpeg"},
                                               {.name = "audio", .file = tmp / "part 1.ogg",
                                                .content_type = "audio/ogg"}}},
                            .timeout = 10s});
    auto got = seen.last();
    ASSERT_TRUE(got.is_multipart_form_data());
    auto meta = got.get_file_value("meta");
    EXPECT_EQ(meta.content, "{\"title\":\"Слово\"}");
    EXPECT_EQ(meta.filename, "");
    auto ref = got.get_file_value("ref");
    EXPECT_EQ(ref.filename, "ref.jpg");
    EXPECT_EQ(ref.content_type, "image/jpeg");
    EXPECT_EQ(ref.content, "\xFF\xD8jpeg");
    auto file = got.get_file_value("audio");
    // A file part with no explicit filename takes the last component of its path, keeping the
    // space in it.
    EXPECT_EQ(file.filename, "part 1.ogg") << "a file part keeps the file's own name";
    EXPECT_EQ(file.content_type, "audio/ogg");
    EXPECT_EQ(file.content, audio);

    // A file part whose path does not exist fails as invalid rather than sending an empty part.
    EXPECT_EQ(failure_of([&] {
                  trusting_client().send({.method = "POST",
                                          .url = server.origin("api.lumar.test") + "/up",
                                          .body = Multipart{{{.name = "audio", .file = tmp / "missing.ogg"}}}});
              }),
              Failure::invalid);
}

TEST(HttpClient, StreamsSuccessBodiesToTheSinkAndKeepsErrorBodies) {
    LoopbackServer server;
    std::string big(1 << 20, 'x');
    server.http().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.http().Get("/gone", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    server.start();
    auto client = trusting_client();
    std::string sunk;
    // On a success status the 1 MiB body goes entirely to on_body and res.body stays empty.
    auto res = client.send({.url = server.origin("api.lumar.test") + "/file",
                            .on_body = [&](std::string_view chunk) { sunk.append(chunk); }});
    EXPECT_EQ(sunk.size(), big.size());
    EXPECT_TRUE(res.body.empty());

    sunk.clear();
    // On an error status the body is kept in res.body and the sink is never called.
    res = client.send({.url = server.origin("api.lumar.test") + "/gone",
                       .on_body = [&](std::string_view chunk) { sunk.append(chunk); }});
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "nope");
    EXPECT_TRUE(sunk.empty()) << "an error page never lands in the caller's file";

    // An exception thrown by the sink reaches the caller as std::runtime_error rather than being
    // turned into a net::Error.
    EXPECT_THROW(client.send({.url = server.origin("api.lumar.test") + "/file",
                              .on_body = [](std::string_view) { throw std::runtime_error("disk full"); }}),
                 std::runtime_error);
}

TEST(HttpClient, RedirectIsAnErrorAndItsTargetReceivesNothing) {
    LoopbackServer elsewhere;
    Seen reached;
    // The pre-routing handler answers every path, so a request that followed the redirect anywhere
    // on this server would be counted.
    elsewhere.http().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        reached.add(req);
        res.set_content("{}", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    elsewhere.start();
    LoopbackServer server;
    server.http().Post("/api/agent/checkin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(elsewhere.origin("elsewhere.test") + "/steal", 302);
    });
    server.start();

    // With max_hops 0 the 302 is not followed; it surfaces as a status failure that still carries
    // 302.
    for (int hops : {0}) {
        int status = 0;
        EXPECT_EQ(failure_of(
                      [&] {
                          trusting_client().send({.method = "POST",
                                                  .url = server.origin("api.lumar.test") + "/api/agent/checkin",
                                                  .headers = {{"X-Agent-Key", "secret"}},
                                                  .body = json_body(nlohmann::json::object()),
                                                  .follow = {.max_hops = hops}});
                      },
                      &status),
                  Failure::status);
        EXPECT_EQ(status, 302);
    }
    EXPECT_EQ(reached.count(), 0u);
}

TEST(HttpClient, FollowedDownloadGoesOnlyToAllowedHttpsAndDropsCredentials) {
    LoopbackServer files;
    Seen reached;
    files.http().Get("/img.png", [&](const httplib::Request& req, httplib::Response& res) {
        reached.add(req);
        res.set_content("PNG", "image/png");
    });
    files.start();
    LoopbackServer plain(Tls::none);
    plain.http().Get("/img.png", [&](const httplib::Request& req, httplib::Response& res) { reached.add(req); });
    plain.start();
    LoopbackServer server;
    server.http().Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(files.origin("files.lumar.test") + "/img.png", 302);
    });
    server.http().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.origin() + "/img.png", 302);
    });
    server.http().Get("/to-self", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/to-self", 302);
    });
    server.start();
    auto client = trusting_client();
    auto base = server.origin("api.lumar.test");
    // Accepts any host whose encoded form ends in "lumar.test", which includes both the api and
    // files names.
    auto only_lumar = [](boost::urls::url_view u) { return u.encoded_host().ends_with("lumar.test"); };

    // The hop to the files server is allowed; the Authorization and X-Agent-Key headers are
    // dropped on the way, and res.url reports the final address.
    auto res = client.send({.url = base + "/to-https",
                            .headers = {{"Authorization", "Bearer k"}, {"X-Agent-Key", "a"}},
                            .follow = {.max_hops = MAX_FOLLOW_HOPS, .allow = only_lumar}});
    EXPECT_EQ(res.body, "PNG");
    EXPECT_EQ(res.url, files.origin("files.lumar.test") + "/img.png");
    ASSERT_EQ(reached.count(), 1u);
    EXPECT_FALSE(reached.last().has_header("Authorization"));
    EXPECT_FALSE(reached.last().has_header("X-Agent-Key"));

    EXPECT_EQ(failure_of([&] { client.send({.url = base + "/to-http", .follow = {.max_hops = 5}}); }),
              Failure::invalid);
    // The redirect target is HTTPS, but the predicate only admits api.lumar.test, so the hop to
    // files.lumar.test is refused.
    EXPECT_EQ(failure_of([&] {
                  client.send({.url = base + "/to-https",
                               .follow = {.max_hops = 5, .allow = [](boost::urls::url_view u) {
                                              return u.encoded_host() == "api.lumar.test";
                                          }}});
              }),
              Failure::invalid);
    // The redirect loop runs out its three hops and ends as a status failure, not as invalid.
    EXPECT_EQ(failure_of([&] { client.send({.url = base + "/to-self", .follow = {.max_hops = 3}}); }),
              Failure::status);
    // A POST is not followed to the next hop at all; it fails as invalid.
    EXPECT_EQ(failure_of([&] {
                  client.send({.method = "POST", .url = base + "/to-https", .follow = {.max_hops = 3}});
              }),
              Failure::invalid);
    // The count is still the one request from the first case, so none of the refused targets, the
    // plain server included, received anything.
    EXPECT_EQ(reached.count(), 1u);
}

TEST(HttpClient, StallIsATimeoutInAboutTheLimitAndAbortStopsTheCall) {
    LoopbackServer server;
    std::atomic<bool> release{false};
    server.http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // The handler holds the response for up to five seconds, or until release is set.
        testing::wait_for([&] { return release.load(); }, 5s);
        res.set_content("late", "text/plain");
    });
    server.start();
    auto client = trusting_client();
    auto url = server.origin("api.lumar.test") + "/stall";

    auto started = std::chrono::steady_clock::now();
    Error caught(Failure::invalid, "");
    try {
        client.send({.url = url, .timeout = 700ms});
    } catch (const Error& e) {
        caught = e;
    }
    auto took = std::chrono::steady_clock::now() - started;
    // A stall past the 700 ms limit is a timeout whose kind string is "TimeoutError" and which
    // counts as retryable; the 650 ms to 2 s window checks it ends close to the limit.
    EXPECT_EQ(caught.failure(), Failure::timeout);
    EXPECT_EQ(caught.kind(), "TimeoutError");
    EXPECT_TRUE(caught.retryable());
    EXPECT_GE(took, 650ms);
    EXPECT_LT(took, 2s);

    std::atomic<bool> abort{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        abort = true;
    });
    started = std::chrono::steady_clock::now();
    // The abort flag flips after about 300 ms; the call must end as aborted well before its
    // ten-second limit.
    EXPECT_EQ(failure_of([&] { client.send({.url = url, .timeout = 10s, .abort = &abort}); }), Failure::aborted);
    took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_LT(took, 2500ms);
    // Release lets both stalled handlers return at once instead of holding the server's threads
    // for the rest of their five-second wait.
    release = true;
}

TEST(HttpClient, ConnectionFailuresHaveTheirKinds) {
    auto client = trusting_client();
    Error refused(Failure::invalid, "");
    try {
        // free_port gives a port with nothing listening, so the connect is refused; that counts
        // both as a connect failure and as retryable.
        client.send({.url = "https://127.0.0.1:" + std::to_string(testing::free_port()) + "/", .timeout = 5s});
    } catch (const Error& e) {
        refused = e;
    }
    EXPECT_EQ(refused.failure(), Failure::refused);
    EXPECT_TRUE(refused.connect_failed());
    EXPECT_TRUE(refused.retryable());

    LoopbackServer rogue(Tls::rogue);
    rogue.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    rogue.start();
    // The rogue server's certificate does not verify under the test authority, so the call fails
    // at TLS.
    EXPECT_EQ(failure_of([&] { client.send({.url = rogue.origin("api.lumar.test") + "/"}); }), Failure::tls);

    LoopbackServer trusted;
    trusted.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    trusted.start();
    EXPECT_EQ(failure_of([&] { Client(ClientOptions{.resolve = {{"api.lumar.test", "127.0.0.1"}}})
                                   .send({.url = trusted.origin("api.lumar.test") + "/"}); }),
              Failure::tls)
        << "the system store does not trust the test authority";
    // A non-HTTP scheme and a string that does not parse as a URL both fail as invalid.
    EXPECT_EQ(failure_of([&] { client.send({.url = "file:///etc/passwd"}); }), Failure::invalid);
    EXPECT_EQ(failure_of([&] { client.send({.url = "not an address"}); }), Failure::invalid);
}

// A bare TCP listener that answers every connection with fixed bytes and closes.
class RawServer {
public:
    // Binding to port 0, left unset by the zero initialisation, lets the kernel pick a free port,
    // which getsockname then reads back. The thread serves one connection: it reads once, sends
    // the reply unless it is empty, and closes. An empty reply therefore means the connection is
    // closed without a single byte.
    explicit RawServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) return;
            char buf[4096];
            ::recv(conn, buf, sizeof buf, 0);
            if (!reply_.empty()) ::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(conn);
        });
    }
    // Shutting down the listening socket makes a still-blocked accept return an error, so the
    // thread exits and join returns even when no client connected.
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, BrokenAnswersHaveTheirKinds) {
    struct Case {
        std::string reply;
        Failure failure;
    };
    // Closing with no bytes is a reset; a Content-Length of 100 with only 3 bytes following is a
    // short read; a first line that is not an HTTP status line is a protocol failure.
    for (const auto& c : std::vector<Case>{
             {"", Failure::reset},
             {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", Failure::short_read},
             {"SSH-2.0-OpenSSH\r\n\r\n", Failure::protocol},
         }) {
        RawServer raw(c.reply);
        auto failure = failure_of([&] { Client().send({.url = raw.url(), .timeout = 5s}); });
        EXPECT_EQ(failure, c.failure) << c.reply;
    }
}

TEST(HttpClient, RetryableIsNetworkTroubleOnly) {
    struct Case {
        Error error;
        bool retryable;
    };
    // Server errors (500, 503) and 429 are retryable, other 4xx and 3xx statuses are not. Network
    // failure kinds are retryable, while aborted and invalid are not.
    for (const auto& c : std::vector<Case>{
             {status_error(500), true},
             {status_error(503), true},
             {status_error(429), true},
             {status_error(404), false},
             {status_error(401), false},
             {status_error(302), false},
             {Error(Failure::dns, ""), true},
             {Error(Failure::tls, ""), true},
             {Error(Failure::reset, ""), true},
             {Error(Failure::short_read, ""), true},
             {Error(Failure::aborted, ""), false},
             {Error(Failure::invalid, ""), false},
         })
        EXPECT_EQ(c.error.retryable(), c.retryable) << c.error.kind() << " " << c.error.status();
}

TEST(HttpClient, NetworkTroubleLooksThroughNestedCauses) {
    // The net::Error is thrown, then rethrown nested inside a runtime_error with
    // throw_with_nested, and the outer exception is captured as an exception_ptr.
    auto nested = [](const Error& cause) {
        try {
            try {
                throw cause;
            } catch (...) {
                std::throw_with_nested(std::runtime_error("YouTube не ответил"));
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_TRUE(network_trouble(Error(Failure::timeout, "")));
    EXPECT_TRUE(network_trouble(nested(Error(Failure::reset, ""))));
    // A nested 503 still counts as network trouble and a nested 403 does not, so the check reaches
    // the innermost Error and applies the same rule that retryable does.
    EXPECT_TRUE(network_trouble(nested(status_error(503))));
    EXPECT_FALSE(network_trouble(nested(status_error(403))));
    EXPECT_FALSE(network_trouble(std::runtime_error("вход устарел")));
    // An exception_ptr holding a value that is not an exception at all, here an int, is not
    // network trouble.
    EXPECT_FALSE(network_trouble(std::make_exception_ptr(42)));
}

}  // namespace
}  // namespace lumar::net
