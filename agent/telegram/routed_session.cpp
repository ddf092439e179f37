/*
 * Implements the Session port over the route. Each Bot API call or file fetch goes to the route's
 * current base, on a pool whose waiter may abandon it. call() settles the timeout and waits out
 * flood answers, and call_once() makes one request. Each outcome is sorted into a route report
 * (worked, failed, gone, refused_by_server, token_answer) and a typed error; download() does the
 * same for file bytes. In shared mode each answer's revision headers reach the route before the
 * body is read.
 */
#include "agent/telegram/routed_session.hpp"

#include "agent/base/json.hpp"
#include "agent/telegram/errors.hpp"
#include "agent/telegram/texts.hpp"
#include "agent/telegram/worker.hpp"

namespace lumar::telegram {

namespace {

// A plain form unless the request carries files; then fields become multipart parts first, files
// after them.
net::Body body_of(const ApiRequest& request) {
    auto fields = form_fields(request);
    if (request.files.empty()) return net::Form{.fields = std::move(fields)};
    net::Multipart multipart;
    for (auto& [name, value] : fields) multipart.parts.push_back({.name = name, .data = value});
    for (const auto& file : request.files) {
        multipart.parts.push_back(
            {.name = file.field, .data = file.data, .filename = file.filename, .content_type = file.content_type});
    }
    return multipart;
}

}  // namespace

RoutedSession::RoutedSession(Route& route, asio::thread_pool& workers, asio::thread_pool& long_workers,
                             RoutedSessionOptions options)
    : route_(route), workers_(workers), long_workers_(long_workers), options_(std::move(options)) {}

awaitable<void> RoutedSession::pause(std::chrono::seconds d) {
    if (options_.sleep) {
        co_await options_.sleep(d);
    } else {
        co_await sleep_for(d);
    }
}

namespace {

// Made outside the coroutine: GCC 12 destroys init-captures of a lambda built inside a
// coroutine body twice.
std::function<net::Response(const std::atomic<bool>&)> http_call(net::Client client, net::Request request) {
    // Request and client are owned by the lambda, and abort points at the flag the pooled call
    // shares, so the call can outlive the coroutine that started it.
    return [client = std::move(client), request = std::move(request)](const std::atomic<bool>& abort) mutable {
        request.abort = &abort;
        return client.send(request);
    };
}

// Requests are built outside the coroutines, for the GCC 12 trouble with aggregate
// temporaries in coroutine bodies.
net::Request method_request(std::string url, net::Headers headers, const ApiRequest& request,
                            std::chrono::milliseconds timeout) {
    // Every method call is a POST whose connect limit is CONNECT_TIMEOUT, separate from the
    // overall timeout.
    return {.method = "POST",
            .url = std::move(url),
            .headers = std::move(headers),
            .body = body_of(request),
            .timeout = timeout,
            .connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT_TIMEOUT)};
}

net::Request file_request(std::string url, net::Headers headers, std::chrono::milliseconds timeout) {
    return {.url = std::move(url), .headers = std::move(headers), .timeout = timeout};
}

}  // namespace

awaitable<net::Response> RoutedSession::send(net::Request request, bool long_call) {
    // Long polls and file transfers get their own pool so they cannot hold up short calls.
    auto& pool = long_call ? long_workers_ : workers_;
    auto call = http_call(route_.client(), std::move(request));
    co_return co_await detail::abandonable<net::Response>(pool, std::move(call));
}

awaitable<nlohmann::json> RoutedSession::call(const ApiRequest& request) {
    // A positive timeout on the request wins; otherwise the option applies, 60 seconds by default.
    auto timeout = request.timeout.count() > 0 ? request.timeout : options_.default_timeout;
    if (route_.shared() && request.method == "getUpdates") {
        // A connection the provider dropped silently must show within seconds.
        auto poll = std::chrono::seconds(request.fields.value("timeout", 0));
        // Example: getUpdates with timeout 30 gets a 35-second limit; with no timeout field it
        // gets 5 seconds.
        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(poll + POLL_SLACK);
    }
    // Only shared mode retries RetryAfter. Example: delays of 3, 3 and 3 seconds are each waited
    // out, and a fourth RetryAfter is rethrown; any delay over 10 seconds is rethrown at once.
    int tries = route_.shared() ? RETRY_AFTER_TRIES : 1;
    for (int attempt = 1;; ++attempt) {
        std::chrono::seconds delay{0};
        try {
            co_return co_await call_once(request, timeout);
        } catch (const RetryAfter& e) {
            delay = std::chrono::seconds(e.seconds());
            if (attempt >= tries || delay > RETRY_AFTER_MAX) throw;
        }
        // The pause sits after the handler because co_await is not allowed inside a catch block.
        co_await pause(delay);
    }
}

awaitable<nlohmann::json> RoutedSession::call_once(const ApiRequest& request, std::chrono::milliseconds timeout) {
    // The base is read once, so every report names the base this request used, even if the route
    // switches meanwhile.
    std::string used = route_.base();
    // Shared mode without an agent key sends nothing and fails as refused.
    if (route_.shared() && !route_.paired()) throw RelayRefused();
    std::string url = used + "/bot" + route_.token() + "/" + request.method;
    auto http = method_request(url, route_.headers_for(url), request, timeout);
    bool long_call = request.method == "getUpdates" || !request.files.empty();
    net::Response answer;
    try {
        answer = co_await send(std::move(http), long_call);
    } catch (const net::Error& e) {
        // An aborted request is not charged to the path; timeouts and other network failures are.
        if (e.failure() == net::Failure::aborted) throw NetworkError("Request aborted");
        if (e.failure() == net::Failure::timeout) {
            route_.failed(used, e.kind());
            throw TimedOut();
        }
        route_.failed(used, e.kind());
        throw NetworkError(e.kind() + ": " + e.what());
    }
    // In shared mode a 401 is reported as gone before refusal() is asked, so it is never counted
    // as a service refusal.
    if (route_.shared() && answer.status == 401) {
        route_.gone(used);
        throw RelayRefused();
    }
    if (route_.refusal(url, answer.status, answer.body)) {
        route_.refused_by_server(used);
        throw RelayRefused();
    }
    // Revision headers are handled before the body is decoded, so they are taken even from answers
    // that turn out to be API errors.
    if (route_.shared()) {
        co_await route_.people_rev(answer.header(PEOPLE_REV_HEADER));
        route_.fresh(answer.header(LATEST_HEADER), answer.header(ROUTES_REV_HEADER));
    }
    // Decode and server errors count against the path. Unauthorized means the path works but the
    // bot token is bad. Any other API error shows both path and token work.
    try {
        auto result = result_of(answer.body);
        route_.worked(used);
        route_.token_answer(true);
        co_return result;
    } catch (const DecodeError& e) {
        route_.failed(used, e.kind());
        throw;
    } catch (const ServerError& e) {
        route_.failed(used, e.kind());
        throw;
    } catch (const Unauthorized&) {
        route_.worked(used);
        route_.token_answer(false);
        throw;
    } catch (const ApiError&) {
        route_.worked(used);
        route_.token_answer(true);
        throw;
    }
}

// Uses the same attempt count as call(), but a 429 waits a fixed second, and base and URL are
// rebuilt on every attempt.
awaitable<std::string> RoutedSession::download(const std::string& file_path, std::chrono::milliseconds timeout) {
    int tries = route_.shared() ? RETRY_AFTER_TRIES : 1;
    for (int attempt = 1;; ++attempt) {
        std::string used = route_.base();
        std::string url = used + "/file/bot" + route_.token() + "/" + file_path;
        auto http = file_request(url, route_.headers_for(url), timeout);
        net::Response answer;
        try {
            answer = co_await send(std::move(http), true);
        } catch (const net::Error& e) {
            // Every network failure becomes FileFetchError with the failure kind appended; only
            // aborts are not reported to the route.
            if (e.failure() != net::Failure::aborted) route_.failed(used, e.kind());
            throw FileFetchError(FILE_NETWORK + e.kind());
        }
        // Example in shared mode: three 429 answers are each retried after one second, and the
        // fourth becomes a status error. Outside shared mode the first one does.
        if (answer.status == 429 && attempt < tries) {
            co_await sleep_for(std::chrono::seconds(1));
            continue;
        }
        if (!answer.ok()) {
            if (route_.shared() && answer.status == 401) {
                route_.gone(used);
                throw FileFetchError(FILE_REFUSED);
            }
            // A 401 or 403 from the service's own address is a refusal; from Telegram it is a
            // status error and the path still counts as working.
            if ((answer.status == 401 || answer.status == 403) && route_.ours(url)) {
                route_.refused_by_server(used);
                throw FileFetchError(FILE_REFUSED);
            }
            route_.worked(used);
            throw FileFetchError(FILE_STATUS + std::to_string(answer.status));
        }
        route_.worked(used);
        co_return std::move(answer.body);
    }
}

}  // namespace lumar::telegram
