/*
 * ServicePassage dispatches by path prefix to relay or gateway. Both count the call and answer
 * with a 502 page while broken, then check the X-Agent-Key header through the known callback and
 * answer with a 401 when the key is unknown: HTML for the relay, JSON for the gateway. The gateway
 * also adds the configured headers, serves queued 429 floods and swaps the virtual bot key in the
 * path for the fake Telegram's token. forward replays the request to the fake on loopback and
 * copies the status and body back. Settings and counters share one mutex, because requests arrive
 * on the server's threads while tests change them.
 */
#include "tests/telegram/service_passage.hpp"

namespace lumar::testing {

namespace {

// The bot key that gateway paths must carry; this is the only key the gateway swaps for the real
// token.
constexpr const char* VIRTUAL_KEY = "8:gqzxk";
constexpr const char* RELAY_PREFIX = "/tgapi";
constexpr const char* GATEWAY_PREFIX = "/gw";
// An HTML page rather than Telegram's JSON, so the client can tell a refusal by the service from
// one by Telegram.
constexpr const char* REFUSAL_PAGE = "<html><head><title>401</title></head><body>Unauthorized</body></html>";
constexpr const char* BROKEN_PAGE = "<html><body>502 Bad Gateway</body></html>";

// The rest of the path after `prefix` when the path lies under it ("/gw/x" → "/x").
bool under(const std::string& path, const std::string& prefix, std::string* rest) {
    // Needs at least one character after "prefix/", so "/gw/" alone is false, and the '/' check
    // rejects paths like "/gwx/a". The rest keeps its leading slash.
    if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 || path[prefix.size()] != '/')
        return false;
    *rest = path.substr(prefix.size());
    return true;
}

}  // namespace

ServicePassage::ServicePassage(FakeTelegram& telegram, std::function<bool(const std::string&)> known)
    : telegram_(telegram), known_(std::move(known)) {}

bool ServicePassage::serve(const httplib::Request& req, httplib::Response& res) {
    std::string rest;
    if (under(req.path, RELAY_PREFIX, &rest)) {
        relay(req, res, rest);
        return true;
    }
    if (under(req.path, GATEWAY_PREFIX, &rest)) {
        gateway(req, res, rest);
        return true;
    }
    return false;
}

void ServicePassage::set_headers(std::string people_rev, std::string latest, std::string routes_rev) {
    std::lock_guard lock(mutex_);
    people_rev_ = std::move(people_rev);
    latest_ = std::move(latest);
    routes_rev_ = std::move(routes_rev);
}

void ServicePassage::flood(int count, int seconds) {
    std::lock_guard lock(mutex_);
    flood_count_ = count;
    flood_seconds_ = seconds;
}

void ServicePassage::set_broken(bool broken) {
    std::lock_guard lock(mutex_);
    broken_ = broken;
}

int ServicePassage::relay_calls() const {
    std::lock_guard lock(mutex_);
    return relay_calls_;
}

int ServicePassage::gateway_calls() const {
    std::lock_guard lock(mutex_);
    return gateway_calls_;
}

// A missing header counts as unknown without asking known_.
bool ServicePassage::known(const httplib::Request& req) const {
    return req.has_header("X-Agent-Key") && known_(req.get_header_value("X-Agent-Key"));
}

void ServicePassage::relay(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        // Counted even when broken, so the tests see every attempt that reached the service.
        ++relay_calls_;
        if (broken_) {
            res.status = 502;
            res.set_content(BROKEN_PAGE, "text/html");
            return;
        }
    }
    // The lock is released before known_ and forward, so a slow forwarded request does not block
    // setters or counters.
    if (!known(req)) {
        res.status = 401;
        res.set_content(REFUSAL_PAGE, "text/html");
        return;
    }
    forward(req, res, path);
}

// Takes path by value because the bot key in it is rewritten below.
void ServicePassage::gateway(const httplib::Request& req, httplib::Response& res, std::string path) {
    {
        std::lock_guard lock(mutex_);
        ++gateway_calls_;
        if (broken_) {
            res.status = 502;
            res.set_content(BROKEN_PAGE, "text/html");
            return;
        }
    }
    if (!known(req)) {
        res.status = 401;
        res.set_content("{\"detail\":\"unknown agent\"}", "application/json");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!people_rev_.empty()) res.set_header("X-Lumar-People-Rev", people_rev_);
        if (!latest_.empty()) res.set_header("X-Lumar-Latest", latest_);
        if (!routes_rev_.empty()) res.set_header("X-Lumar-Routes-Rev", routes_rev_);
        // Each flood answer uses up one of the count; the JSON carries parameters.retry_after, as
        // Telegram's own 429 does.
        if (flood_count_ > 0) {
            --flood_count_;
            nlohmann::json body = telegram_error(429, "Too Many Requests: retry after " + std::to_string(flood_seconds_));
            body["parameters"] = {{"retry_after", flood_seconds_}};
            res.status = 429;
            res.set_content(body.dump(), "application/json");
            return;
        }
    }
    // Only the shared bot lives behind the gateway: any other key is not found.
    std::string virtual_bot = std::string("bot") + VIRTUAL_KEY + "/";
    auto at = path.find(virtual_bot);
    // The key must start at 1, right after the leading slash in "/bot…", or at 6, after "/file/"
    // in "/file/bot…", the two places a bot key sits in Telegram paths.
    if (at == std::string::npos || (at != 1 && at != 6)) {
        res.status = 404;
        res.set_content(telegram_error(404, "Not Found").dump(), "application/json");
        return;
    }
    path.replace(at, virtual_bot.size(), "bot" + telegram_.token() + "/");
    forward(req, res, path);
}

void ServicePassage::forward(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    // A fresh client for each request to the fake Telegram's loopback port.
    httplib::Client client("127.0.0.1", telegram_.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(120);
    std::string target = path;
    // Only GET parameters are put back into the query; for POST they are part of the body.
    if (!req.params.empty() && req.method == "GET") target += "?" + httplib::detail::params_to_query_str(req.params);
    // The agent key is ours; it never goes on to Telegram.
    auto send = [&]() -> httplib::Result {
        if (req.method == "GET") return client.Get(target);
        // Only the body and its Content-Type are passed on, not the incoming headers.
        if (req.files.empty()) return client.Post(target, req.body, req.get_header_value("Content-Type"));
        // The server took the multipart body apart; it goes on as the same parts.
        httplib::MultipartFormDataItems items;
        for (const auto& [name, part] : req.files) items.push_back({name, part.content, part.filename, part.content_type});
        return client.Post(target, items);
    };
    httplib::Result answer = send();
    // A failed connection to Telegram is answered with the same 502 page as a broken service.
    if (!answer) {
        res.status = 502;
        res.set_content(BROKEN_PAGE, "text/html");
        return;
    }
    res.status = answer->status;
    // Telegram's status and body reach the client unchanged, including its JSON errors.
    res.set_content(answer->body, answer->get_header_value("Content-Type"));
}

}  // namespace lumar::testing
