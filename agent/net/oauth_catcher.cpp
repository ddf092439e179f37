#include "agent/net/oauth_catcher.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/base/log.hpp"

namespace lumar::net {

namespace {

// The redirect names "localhost", which a browser may reach over either loopback address,
// so the catcher listens on both; IPv4 is the one it cannot do without.
constexpr const char* HOST = "127.0.0.1";
constexpr const char* HOST6 = "::1";
constexpr auto POLL = std::chrono::milliseconds(200);

constexpr const char* DONE_PAGE =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Готово</title></head><body>"
    "<h1>Готово.</h1><p>Эту вкладку можно закрыть: подключение заканчивается само. Результат покажут страница "
    "настройки и бот.</p></body></html>";

// Only SO_REUSEADDR: the library's default SO_REUSEPORT would let this catcher share the
// port with another program's listener, which could then take the answer.
void own_port_only(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Caught> caught;
};

void answer(Shared& shared, const std::function<bool(const std::string&)>& state_ok, const httplib::Request& req,
            httplib::Response& res) {
    bool has_code = req.has_param("code");
    bool has_error = req.has_param("error");
    if (!has_code && !has_error) {
        res.status = 404;
        return;
    }
    if (!state_ok(req.get_param_value("state"))) {
        res.status = 400;
        res.set_content("Этот ответ не к нынешнему входу.", "text/plain; charset=utf-8");
        return;
    }
    {
        std::lock_guard hold(shared.mutex);
        if (!shared.caught) {
            shared.caught = Caught{has_error ? std::string() : req.get_param_value("code"),
                                   has_error ? req.get_param_value("error") : std::string()};
            if (shared.caught->error.empty() && shared.caught->code.empty()) shared.caught->error = "no_code";
        }
    }
    shared.changed.notify_all();
    res.set_content(DONE_PAGE, "text/html; charset=utf-8");
}

// A port still held by a closing catcher is tried again until bind_wait has passed; an
// address this computer does not have (no IPv6 on loopback) is not worth the wait.
bool bind_with_retries(httplib::Server& server, const char* host, const CatchOptions& options,
                       const std::atomic<bool>& stop) {
    auto deadline = std::chrono::steady_clock::now() + options.bind_wait;
    for (;;) {
        if (server.bind_to_port(host, options.port)) return true;
        int why = errno;
        if (stop || why == EADDRNOTAVAIL || why == EAFNOSUPPORT || std::chrono::steady_clock::now() >= deadline) {
            log::warning(log::ROOT, "приёмник ответа Google не поднялся на {}: {}", host, std::strerror(why));
            return false;
        }
        std::this_thread::sleep_for(options.bind_step);
    }
}

void set_up(httplib::Server& server, Shared& shared, const std::function<bool(const std::string&)>& state_ok) {
    server.set_socket_options(own_port_only);
    // One request at a time: a catcher has one answer to take.
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(std::chrono::seconds(1));
    server.Get(".*", [&shared, &state_ok](const httplib::Request& req, httplib::Response& res) {
        answer(shared, state_ok, req, res);
    });
}

}  // namespace

Caught catch_redirect(const CatchOptions& options, const std::atomic<bool>& stop,
                      const std::function<bool(const std::string& state)>& state_ok) {
    Shared shared;
    httplib::Server server;
    httplib::Server server6;
    set_up(server, shared, state_ok);
    set_up(server6, shared, state_ok);
    if (!bind_with_retries(server, HOST, options, stop)) return {.error = "busy"};
    bool with6 = bind_with_retries(server6, HOST6, options, stop);
    if (options.bound) options.bound();
    std::thread serving([&server] { server.listen_after_bind(); });
    std::thread serving6;
    if (with6) serving6 = std::thread([&server6] { server6.listen_after_bind(); });
    // stop() only reaches a server that has begun to listen.
    for (int i = 0; i < 400 && !(server.is_running() && (!with6 || server6.is_running())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto deadline = std::chrono::steady_clock::now() + options.wait;
    Caught result;
    {
        std::unique_lock hold(shared.mutex);
        // Short steps, so that a newer sign-in can stop this catcher instead of it
        // catching the newer one's answer.
        while (!shared.caught && !stop && std::chrono::steady_clock::now() < deadline) {
            shared.changed.wait_for(hold, POLL);
        }
        if (shared.caught) {
            result = *shared.caught;
        } else {
            result.error = stop ? "stopped" : "timeout";
        }
    }
    server.stop();
    serving.join();
    if (with6) {
        server6.stop();
        serving6.join();
    }
    return result;
}

}  // namespace lumar::net
