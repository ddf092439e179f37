#include "agent/local/settings_page.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <thread>

#include "agent/local/html.hpp"
#include "agent/local/page_server.hpp"
#include "agent/local/page_document.hpp"
#include "agent/local/page_routes.hpp"
#include "agent/local/request_gate.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/encoding.hpp"

namespace lumar::local {

namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr std::size_t SECRET_BYTES = 18;
constexpr std::size_t NONCE_BYTES = 16;
constexpr std::size_t SERVING_THREADS = 4;
// Each wait for a read or a write of a connection.
constexpr std::chrono::seconds IO_LIMIT{5};
constexpr std::chrono::seconds READY_LIMIT{5};
// The policy of every answer that is not the page: nothing may run or frame it.
constexpr const char* DATA_POLICY = "default-src 'none'; frame-ancestors 'none'";

std::string url_safe_random(std::size_t bytes) {
    std::string text = secrets::b64url_encode(secrets::random_bytes(bytes));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// A stranger learns nothing: no body, no header of ours, not even the server's name.
void refuse(httplib::Response& res) {
    res.status = 404;
    res.headers.clear();
    res.body.clear();
}

void answer(httplib::Response& res, int status, const std::string& body, const char* type, const std::string& policy) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", policy);
    res.set_header("Server", "Lumar");
    res.set_content(body, type);
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
    answer(res, status, html::json_text(body), "application/json", DATA_POLICY);
}

}  // namespace

struct SettingsPage::Serving {
    explicit Serving(std::chrono::milliseconds request_limit) : server(request_limit, IO_LIMIT, SERVING_THREADS) {}

    std::string secret;
    int port = 0;
    PageServer server;
    std::thread serve_thread;
    std::thread idle_thread;
    std::mutex idle_mutex;
    std::condition_variable idle_wake;
    bool ending = false;             // under idle_mutex
    std::atomic<bool> alive{true};  // false once the idle check shut the server down

    std::string address() const { return "http://" + std::string(HOST) + ":" + std::to_string(port) + "/?k=" + secret; }
};

SettingsPage::SettingsPage(SettingsPageOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()) {}

SettingsPage::~SettingsPage() { stop(); }

std::string SettingsPage::start(PageContext context) {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard context_lock(context_mutex_);
        context_ = std::make_shared<const PageContext>(std::move(context));
    }
    touch();
    if (serving_ && serving_->alive) return serving_->address();
    if (serving_) finish(std::move(serving_));

    auto serving = std::make_unique<Serving>(options_.request_limit);
    serving->secret = url_safe_random(SECRET_BYTES);
    serve(*serving);
    if (options_.port == 0) {
        serving->port = serving->server.bind_to_any_port(HOST);
    } else if (serving->server.bind_to_port(HOST, options_.port)) {
        serving->port = options_.port;
    } else {
        serving->port = -1;
    }
    if (serving->port <= 0) {
        throw PageBindError("не удалось занять " + std::string(HOST) + ":" + std::to_string(options_.port));
    }
    Serving* raw = serving.get();
    raw->serve_thread = std::thread([raw] { raw->server.serve(); });
    // stop() only reaches a server that has begun to listen; wait for that before anyone may call it.
    auto deadline = std::chrono::steady_clock::now() + READY_LIMIT;
    while (!raw->server.serving() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    raw->idle_thread = std::thread([this, raw] { watch_idle(*raw); });
    serving_ = std::move(serving);
    return serving_->address();
}

void SettingsPage::stop() {
    std::unique_ptr<Serving> serving;
    {
        std::lock_guard lock(mutex_);
        serving = std::move(serving_);
    }
    if (serving) finish(std::move(serving));
}

std::string SettingsPage::url() const {
    std::lock_guard lock(mutex_);
    return serving_ && serving_->alive ? serving_->address() : std::string();
}

void SettingsPage::finish(std::unique_ptr<Serving> serving) {
    {
        std::lock_guard lock(serving->idle_mutex);
        serving->ending = true;
    }
    serving->idle_wake.notify_all();
    serving->alive = false;
    serving->server.stop_serving();
    if (serving->serve_thread.joinable()) serving->serve_thread.join();
    if (serving->idle_thread.joinable()) serving->idle_thread.join();
}

void SettingsPage::touch() { last_request_ = clock_->mono().time_since_epoch().count(); }

std::shared_ptr<const PageContext> SettingsPage::context() const {
    std::lock_guard lock(context_mutex_);
    return context_;
}

void SettingsPage::watch_idle(Serving& serving) {
    std::unique_lock lock(serving.idle_mutex);
    while (!serving.ending) {
        serving.idle_wake.wait_for(lock, options_.idle_check);
        if (serving.ending) return;
        auto last = MonoTime(MonoTime::duration(last_request_.load()));
        if (clock_->mono() - last >= options_.idle_stop) {
            serving.alive = false;
            serving.server.stop_serving();
            return;
        }
    }
}

void SettingsPage::serve(Serving& serving) {
    httplib::Server& server = serving.server;
    // The library's default shares the port (SO_REUSEPORT) with any process that asks for it
    // too, which would let another program take the page's requests or a second agent start
    // a second page unnoticed. Only a port left by a closed connection may be taken again.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Bodies of routes the page does not have are read by the library; this bounds them.
    server.set_payload_max_length(KEYS_MAX);
    // The library's own refusals (an unknown method, an unreadable request, a body over the
    // bound) come here without a body: they become the same empty 404 as every refusal.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) refuse(res);
    });

    server.Get(".*", [this, &serving](const httplib::Request& req, httplib::Response& res) {
        // The library hands HEAD to the GET routes; the page answers only GET.
        if (req.method != "GET" || !admitted(req, serving.secret)) return refuse(res);
        touch();
        auto context = this->context();
        std::lock_guard calls(calls_);
        if (req.path == "/") {
            std::string nonce = url_safe_random(NONCE_BYTES);
            PageFrame frame{.login_host = options_.login_host,
                            .idle_seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.idle_stop).count(),
                            .can_update = bool(context->do_update)};
            answer(res, 200, page_document(read_state(*context), nonce, frame), "text/html; charset=utf-8",
                   page_policy(nonce));
        } else if (req.path == "/state") {
            answer_json(res, 200, read_state(*context));
        } else {
            refuse(res);
        }
    });

    server.Post(".*", [this, &serving](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read) {
        bool ours = admitted(req, serving.secret);
        // A stranger's body is read and dropped, ours is kept up to the route's bound; past
        // KEYS_MAX nothing more is read, and the connection closes after the answer anyway.
        std::size_t keep = ours ? body_limit(req.path) : 0;
        std::string body;
        std::size_t seen = 0;
        read([&](const char* data, std::size_t size) {
            if (body.size() < keep) body.append(data, std::min(size, keep - body.size()));
            seen += size;
            return seen < KEYS_MAX;
        });
        if (!ours) return refuse(res);
        touch();
        auto context = this->context();
        std::lock_guard calls(calls_);
        auto reply = answer_post(*context, req.path, body, options_.login_host);
        if (!reply) return refuse(res);
        answer_json(res, reply->status, reply->body);
    });
}

}  // namespace lumar::local
