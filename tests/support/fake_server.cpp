/*
 * Serves a scripted version of the agent's HTTP API on loopback for tests, and records every
 * request it sees. The main listener sends every request to handle. A pass hook may take the
 * request first. Otherwise the request is recorded, matched against the static endpoint table by
 * method and raw path, and answered by respond. respond applies the table's refusal checks, then
 * gives a queued one-shot answer if there is one, otherwise the endpoint's usual answer. The
 * second listener only records. All shared state (key, queues, usual answers, records, hook,
 * stopping flag) is guarded by mutex_.
 */
#include "tests/support/fake_server.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace lumar::testing {

using nlohmann::json;

namespace {

// Which body format refusal demands: none is unchecked, json needs a JSON content type and an
// object body, multipart needs form data with the endpoint's fields.
enum class BodyKind { none, json, multipart };

// One row of the API: its "METHOD /path" name, the regex its raw path must match whole, and what
// refusal checks before the answer is made.
struct Endpoint {
    std::string name;
    std::regex path;
    // When true, the request's X-Agent-Key must equal the server's current non-empty key, or it
    // gets 401.
    bool keyed;
    BodyKind body;
    std::vector<std::string> fields;  // multipart parts the server insists on
    // Default answer, copied into each server's usual_ so always() can replace it per server.
    std::function<Answer(const Recorded&)> usual;
};

Answer ok(const json& body) { return Answer::json(200, body); }

// Built once on first use as a function-local static. Because regex_match must match the whole
// path, "/api/agent/people" does not catch "/api/agent/people/invite".
const std::vector<Endpoint>& table() {
    static const std::vector<Endpoint> TABLE = {
        {"POST /api/agent/redeem", std::regex("/api/agent/redeem"), false, BodyKind::json, {},
         [](const Recorded&) { return ok({{"agent_key", "ak-test-key"}, {"tg_id", 111}, {"username", "owner"}}); }},
        {"POST /api/agent/checkin", std::regex("/api/agent/checkin"), true, BodyKind::json, {},
         [](const Recorded&) {
             return ok({{"rev", 1}, {"routes_rev", 1}, {"latest", nullptr}, {"zivaz", 100}, {"notice", ""}});
         }},
        {"GET /api/agent/latest", std::regex("/api/agent/latest"), true, BodyKind::none, {},
         [](const Recorded&) { return ok({{"latest", nullptr}, {"routes_rev", 1}}); }},
        {"GET /api/agent/routes", std::regex("/api/agent/routes"), true, BodyKind::none, {},
         [](const Recorded&) { return ok({{"rev", 1}, {"routes", json::object()}}); }},
        {"POST /api/agent/unbind", std::regex("/api/agent/unbind"), true, BodyKind::json, {},
         [](const Recorded&) { return ok({{"ok", true}}); }},
        {"POST /api/agent/revoke", std::regex("/api/agent/revoke"), true, BodyKind::json, {},
         [](const Recorded&) { return ok({{"ok", true}}); }},
        {"GET /api/agent/people", std::regex("/api/agent/people"), true, BodyKind::none, {},
         [](const Recorded&) {
             return ok({{"rev", 1}, {"owner", 111}, {"helpers", json::array()}, {"names", json::object()},
                        {"chats", json::array()}});
         }},
        {"POST /api/agent/people/invite", std::regex("/api/agent/people/invite"), true, BodyKind::json, {},
         [](const Recorded&) { return ok({{"code", "inv1"}}); }},
        {"POST /api/agent/seal/open", std::regex("/api/agent/seal/open"), true, BodyKind::json, {},
         [](const Recorded&) {
             return ok({{"code", "s1"}, {"url", "https://lumar.test/s/s1"}, {"fp", "fp1"}, {"pub", "pub1"}});
         }},
        {"GET /api/agent/seal/take", std::regex("/api/agent/seal/take"), true, BodyKind::none, {},
         [](const Recorded&) { return ok({{"box", nullptr}, {"open", 0}}); }},
        {"POST /api/agent/seal/done", std::regex("/api/agent/seal/done"), true, BodyKind::json, {},
         [](const Recorded&) { return ok({{"ok", true}}); }},
        // The sealed page a person's browser opens, and the envelope its script posts.
        {"GET /seal/{code}", std::regex("/seal/[^/]+"), false, BodyKind::none, {},
         [](const Recorded&) { return Answer{.status = 404, .body = ""}; }},
        {"POST /seal/{code}", std::regex("/seal/[^/]+"), false, BodyKind::json, {},
         [](const Recorded&) { return Answer{.status = 404, .body = ""}; }},
        {"POST /api/agent/air", std::regex("/api/agent/air"), true, BodyKind::json, {},
         [](const Recorded&) { return ok({{"ok", true}}); }},
        {"POST /api/vk/task", std::regex("/api/vk/task"), true, BodyKind::json, {},
         [](const Recorded&) {
             return ok({{"ok", true}, {"code", "vk1"}, {"url", "https://lumar.test/vk/vk1"}, {"expires_in", 7200}});
         }},
        {"GET /api/vk/task/{code}", std::regex("/api/vk/task/[^/]+"), true, BodyKind::none, {},
         [](const Recorded&) { return ok({{"status", "new"}}); }},
        {"POST /api/agent/cover", std::regex("/api/agent/cover"), true, BodyKind::multipart,
         {"title", "subtitle", "style"},
         [](const Recorded&) {
             // The cover endpoint answers with binary bytes, an image content type and two headers
             // instead of JSON.
             return Answer{.status = 200,
                           .headers = {{"X-Zivaz-Left", "97"}, {"X-Zivaz-Spent", "3"}},
                           .body = std::string("\xFF\xD8\xFF\xE0 fake jpeg", 15),
                           .content_type = "image/jpeg"};
         }},
        {"POST /api/agent/sermon", std::regex("/api/agent/sermon"), true, BodyKind::multipart, {"meta", "audio"},
         [](const Recorded&) { return ok({{"id", "job1"}, {"status", "queued"}, {"est_zivaz", 5}}); }},
        {"GET /api/agent/sermon/{id}", std::regex("/api/agent/sermon/[^/]+"), true, BodyKind::none, {},
         [](const Recorded&) { return ok({{"status", "queued"}}); }},
        {"GET /dl/{name}", std::regex("/dl/[^/]+"), true, BodyKind::none, {},
         [](const Recorded&) {
             return Answer{.status = 200, .body = "release bytes", .content_type = "application/zip"};
         }},
    };
    return TABLE;
}

// Copies everything a test may assert on out of the request. Parsing with exceptions off yields a
// discarded value for a non-JSON or empty body, so r.json stays null in that case.
Recorded record(const httplib::Request& req) {
    Recorded r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    for (const auto& [k, v] : req.params) r.query.emplace(k, v);
    r.body = req.body;
    auto parsed = json::parse(req.body, nullptr, false);
    if (!parsed.is_discarded()) r.json = std::move(parsed);
    // Only multipart uploads fill req.files; each becomes one part in the order httplib lists
    // them.
    for (const auto& [name, file] : req.files)
        r.parts.push_back({file.name, file.filename, file.content_type, file.content});
    return r;
}

// Error answers share one shape, {"error": why}.
std::string error_body(const std::string& why) { return json{{"error", why}}.dump(); }

bool number_or_null(const json& v) { return v.is_number() || v.is_null(); }

// The live snapshot as the server's call fixes it: `air` with `live`, `in` and `low`
// while known, and `push` an object name → {on, held, mbps}; `stream`, when present,
// with `title`, `when`, `live` and `links` an object of addresses.
bool air_shaped(const json& body) {
    // A missing key yields null, which fails the object test. For example
    // {"air":{"live":true,"push":{}}} passes, and the same with "in":"5" fails.
    const json& air = body.value("air", json());
    if (!air.is_object() || !air.value("live", json()).is_boolean()) return false;
    if (air.contains("in") && !number_or_null(air["in"])) return false;
    if (air.contains("low") && !air["low"].is_boolean()) return false;
    const json& push = air.value("push", json());
    if (!push.is_object()) return false;
    for (const auto& [name, row] : push.items()) {
        // Each push row needs a non-empty name, boolean on and held, and mbps that is a number or
        // null.
        if (name.empty() || !row.is_object() || !row.value("on", json()).is_boolean() ||
            !row.value("held", json()).is_boolean() || !number_or_null(row.value("mbps", json())))
            return false;
    }
    // stream is optional; when it is present, every field in it is required.
    if (!body.contains("stream")) return true;
    const json& stream = body["stream"];
    if (!stream.is_object() || !stream.value("title", json()).is_string() || !stream.value("when", json()).is_string() ||
        !stream.value("live", json()).is_boolean() || !stream.value("links", json()).is_object())
        return false;
    for (const auto& [name, link] : stream["links"].items()) {
        if (!link.is_string()) return false;
    }
    return true;
}

// What the real server refuses before looking at the request's meaning.
std::optional<Answer> refusal(const Endpoint& e, const Recorded& r, const std::string& key) {
    // An empty server key refuses every keyed call, even one that also sends an empty or missing
    // header, because header() returns "" for a missing header.
    if (e.keyed && (key.empty() || r.header("X-Agent-Key") != key))
        return Answer{.status = 401, .body = error_body("unknown agent")};
    // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" passes. A valid
    // JSON array body is still refused.
    if (e.body == BodyKind::json &&
        (r.header("Content-Type").rfind("application/json", 0) != 0 || !r.json.is_object()))
        return Answer{.status = 400, .body = error_body("bad json")};
    // This runs after the JSON check, so r.json is already known to be an object here.
    if (e.name == "POST /api/agent/air" && !air_shaped(r.json))
        return Answer{.status = 422, .body = error_body("bad snapshot")};
    // Fields are checked in table order and the first missing one is named. A cover upload without
    // style gets 400 "missing style".
    if (e.body == BodyKind::multipart) {
        if (r.header("Content-Type").rfind("multipart/form-data", 0) != 0)
            return Answer{.status = 400, .body = error_body("multipart expected")};
        for (const auto& field : e.fields)
            if (!r.part(field)) return Answer{.status = 400, .body = error_body("missing " + field)};
    }
    return std::nullopt;
}

}  // namespace

// headers compares names case-insensitively; with duplicates, the first found is returned.
std::string Recorded::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// The pointer refers into parts and stays valid only while this Recorded is alive and unchanged.
const Recorded::Part* Recorded::part(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

const std::vector<std::string>& FakeServer::endpoints() {
    static const std::vector<std::string> NAMES = [] {
        std::vector<std::string> names;
        for (const auto& e : table()) names.push_back(e.name);
        return names;
    }();
    return NAMES;
}

// The listeners start before desk_ is made, because SealDesk takes base(). The seal defaults from
// the table are then replaced by the desk's handlers.
FakeServer::FakeServer(std::string agent_key) : agent_key_(std::move(agent_key)) {
    for (const auto& e : table()) usual_[e.name] = e.usual;
    // Catch-all patterns send every GET, POST, PUT and DELETE to handle, so unknown paths are
    // recorded too.
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    main_.http().Get(".*", serve);
    main_.http().Post(".*", serve);
    main_.http().Put(".*", serve);
    main_.http().Delete(".*", serve);
    // The second listener answers {"ok":true} to anything and records it without matching any
    // endpoint.
    auto record_elsewhere = [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            seen_elsewhere_.push_back(record(req));
        }
        res.set_content("{\"ok\":true}", "application/json");
    };
    other_.http().Get(".*", record_elsewhere);
    other_.http().Post(".*", record_elsewhere);
    other_.http().Put(".*", record_elsewhere);
    other_.http().Delete(".*", record_elsewhere);
    main_.start();
    other_.start();
    desk_ = std::make_unique<SealDesk>(base());
    usual_["POST /api/agent/seal/open"] = [this](const Recorded& r) { return desk_->open(r); };
    usual_["GET /api/agent/seal/take"] = [this](const Recorded& r) { return desk_->take(r); };
    usual_["POST /api/agent/seal/done"] = [this](const Recorded& r) { return desk_->done(r); };
    usual_["GET /seal/{code}"] = [this](const Recorded& r) { return desk_->page(r); };
    usual_["POST /seal/{code}"] = [this](const Recorded& r) { return desk_->post(r); };
}

// stopping_ is set under the lock and waiters are notified, so a handler sleeping in delay returns
// at once. This happens before the desk and listeners are stopped.
FakeServer::~FakeServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    if (desk_) desk_->stop();
    main_.stop();
    other_.stop();
}

std::string FakeServer::agent_key() const {
    std::lock_guard lock(mutex_);
    return agent_key_;
}

void FakeServer::set_agent_key(std::string key) {
    std::lock_guard lock(mutex_);
    agent_key_ = std::move(key);
}

// An empty key is never known, matching refusal's rule.
bool FakeServer::knows(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return !agent_key_.empty() && key == agent_key_;
}

void FakeServer::pass(std::function<bool(const httplib::Request&, httplib::Response&)> serve) {
    std::lock_guard lock(mutex_);
    pass_ = std::move(serve);
}

// HOST and ELSEWHERE resolve to loopback only through client(); base() names the listener's port
// under that host.
std::string FakeServer::base() const { return main_.origin(HOST); }
std::string FakeServer::elsewhere() const { return other_.origin(ELSEWHERE); }

// The client trusts the shared test authority and maps both fake host names to 127.0.0.1.
net::Client FakeServer::client() const {
    return net::Client(net::ClientOptions{.ca_file = TestCa::shared().ca_file(),
                                          .resolve = {{HOST, "127.0.0.1"}, {ELSEWHERE, "127.0.0.1"}}});
}

// Answers queue in order per endpoint name. A name that no table entry has is never read by
// respond, so its answers are never given.
void FakeServer::answer(const std::string& endpoint, Answer a) {
    std::lock_guard lock(mutex_);
    queued_[endpoint].push_back(std::move(a));
}

// Queued answers still come before this replacement.
void FakeServer::always(const std::string& endpoint, std::function<Answer(const Recorded&)> make) {
    std::lock_guard lock(mutex_);
    usual_[endpoint] = std::move(make);
}

std::vector<Recorded> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Passing "" returns the requests that matched no endpoint.
std::vector<Recorded> FakeServer::requests(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& r : seen_)
        if (r.endpoint == endpoint) out.push_back(r);
    return out;
}

// ADD_FAILURE does not abort, so the test goes on with an empty Recorded.
Recorded FakeServer::last(const std::string& endpoint) const {
    auto all = requests(endpoint);
    if (all.empty()) {
        ADD_FAILURE() << "no request reached " << endpoint;
        return {};
    }
    return all.back();
}

std::vector<Recorded> FakeServer::elsewhere_requests() const {
    std::lock_guard lock(mutex_);
    return seen_elsewhere_;
}

// pass_ is copied under the lock and called outside it. The hook may therefore call back into this
// server without blocking on the non-recursive mutex_.
void FakeServer::handle(const httplib::Request& req, httplib::Response& res) {
    std::function<bool(const httplib::Request&, httplib::Response&)> pass;
    {
        std::lock_guard lock(mutex_);
        pass = pass_;
    }
    // A request the hook takes is neither recorded nor matched.
    if (pass && pass(req, res)) return;
    Recorded seen = record(req);
    // Routing goes by the path as sent, so an encoded "/" inside an id stays inside it.
    std::string raw_path = req.target.substr(0, req.target.find('?'));
    // For example, target "/api/vk/task/a%2Fb?x=1" gives "/api/vk/task/a%2Fb", which matches
    // "[^/]+". The decoded "/api/vk/task/a/b" would not.
    for (const auto& e : table()) {
        // The name must start with the method and a space, and the first matching row wins.
        if (e.name.rfind(req.method + " ", 0) == 0 && std::regex_match(raw_path, e.path)) {
            seen.endpoint = e.name;
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before it is answered, so refused and delayed requests are
        // already visible to the test.
        seen_.push_back(seen);
    }
    Answer a = respond(seen);
    delay(a.delay);
    res.status = a.status;
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    // Content is skipped only for a 204 with an empty body. A 204 that keeps the default "{}" body
    // still sends it.
    if (!a.body.empty() || a.status != 204) res.set_content(a.body, a.content_type);
}

// Order: unmatched requests get 404, then refusal, then the checkin hook, then the oldest queued
// answer, else the usual answer.
Answer FakeServer::respond(const Recorded& seen) {
    if (seen.endpoint.empty()) return Answer{.status = 404, .body = error_body("not found")};
    for (const auto& e : table()) {
        if (e.name != seen.endpoint) continue;
        if (auto refused = refusal(e, seen, agent_key())) return *refused;
        // The desk sees only check-ins that passed refusal, and sees them even when a queued
        // answer is then given.
        if (e.name == "POST /api/agent/checkin") desk_->checkin(seen);
        std::function<Answer(const Recorded&)> make;
        {
            std::lock_guard lock(mutex_);
            auto& queue = queued_[e.name];
            if (!queue.empty()) {
                Answer a = std::move(queue.front());
                queue.pop_front();
                return a;
            }
            // make is copied so it can run outside the lock, letting usual answers call back into
            // the server or desk.
            make = usual_[e.name];
        }
        return make(seen);
    }
    return Answer{.status = 404, .body = error_body("not found")};
}

// The wait releases mutex_ while sleeping and ends early once stopping_ is set. A zero or negative
// delay returns at once.
void FakeServer::delay(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, d, [this] { return stopping_; });
}

}  // namespace lumar::testing
