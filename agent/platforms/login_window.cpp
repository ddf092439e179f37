#include "agent/platforms/login_window.hpp"

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "agent/base/errors.hpp"
#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/os/login_browser.hpp"
#include "agent/platforms/devtools.hpp"

namespace lumar::platforms {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The open window, reachable from any thread so that an ending agent can close it.
struct Registered {
    long id = 0;
    int port = 0;
    os::Child process;
};

struct Slot {
    std::mutex mutex;
    std::optional<Registered> window;
    long serial = 0;
};

Slot& slot() {
    // Never destroyed: an ending agent may still close the window while statics go.
    static Slot* instance = new Slot();
    return *instance;
}

long register_window(const os::Child& process) {
    std::lock_guard hold(slot().mutex);
    long id = ++slot().serial;
    slot().window = Registered{.id = id, .port = 0, .process = process};
    return id;
}

void note_port(long id, int port) {
    std::lock_guard hold(slot().mutex);
    if (slot().window && slot().window->id == id) slot().window->port = port;
}

void unregister_window(long id) {
    std::lock_guard hold(slot().mutex);
    if (slot().window && slot().window->id == id) slot().window.reset();
}

struct PortFile {
    int port = 0;
    std::string path{};
};

std::optional<PortFile> read_port_file(const fs::path& profile) {
    std::ifstream in(profile / PORT_FILE);
    std::string port_line;
    PortFile file;
    if (!in || !std::getline(in, port_line)) return std::nullopt;
    std::getline(in, file.path);
    try {
        std::size_t used = 0;
        file.port = std::stoi(port_line, &used);
        if (used != port_line.size()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (file.port < 1 || file.port > 65535) return std::nullopt;
    return file;
}

// The debugging port named in the profile, trusted only when the browser answering
// there names the file's WebSocket path as its own: a port left in a stale file may
// since belong to any other program.
std::optional<DevTools> trusted_port(const fs::path& profile) {
    auto file = read_port_file(profile);
    if (!file) return std::nullopt;
    DevTools tools(file->port);
    auto about = tools.version();
    if (!about) return std::nullopt;
    try {
        if (debugger_path((*about)["webSocketDebuggerUrl"].get<std::string>()) != file->path) return std::nullopt;
    } catch (const DevToolsError&) {
        return std::nullopt;
    }
    return tools;
}

// A profile serves one browser only: a new start would hand its window to a browser
// left from before, whose port this run does not know.
bool close_leftover(const fs::path& profile) {
    bool closed = false;
    if (auto tools = trusted_port(profile)) closed = tools->close_browser();
    std::error_code ignored;
    fs::remove(profile / PORT_FILE, ignored);
    return closed;
}

class PortProbe final : public WindowProbe {
public:
    PortProbe(fs::path profile, os::Child process, long id)
        : profile_(std::move(profile)), process_(std::move(process)), id_(id) {}

    bool answering() override {
        if (!tools_) {
            tools_ = trusted_port(profile_);
            if (tools_) note_port(id_, tools_->port());
            return tools_.has_value();
        }
        return tools_->version().has_value();
    }
    std::optional<std::size_t> page_count() override {
        auto pages = tools_ ? tools_->pages() : std::nullopt;
        if (!pages) return std::nullopt;
        return pages->size();
    }
    std::vector<json> cookies() override {
        if (!tools_) throw DevToolsError("браузер закрыл соединение");
        return tools_->cookies();
    }
    bool process_running() override { return process_.running(); }
    DevTools* tools() { return tools_ ? &*tools_ : nullptr; }

private:
    fs::path profile_;
    os::Child process_;
    long id_;
    std::optional<DevTools> tools_{};
};

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

LoginResult told(LoginResult result) {
    log::info(RUTUBE_LOGIN_LOG, "окно входа RUTUBE: {}{}", status_name(result.status),
              result.rejected ? " (вход был, но RUTUBE его не принял)" : "");
    return result;
}

// Closes through the port, then makes sure the process is gone, whatever the wait gave.
void close_window(PortProbe& probe, const os::Child& process, long id) {
    bool quiet = false;
    if (DevTools* tools = probe.tools()) {
        try {
            quiet = tools->close_browser();
        } catch (const std::exception& e) {
            log::warning(RUTUBE_LOGIN_LOG, "окно по-хорошему не закрылось: {}", error_kind(e));
        }
    }
    os::stop_login_browser(process, quiet);
    unregister_window(id);
}

}  // namespace

LoginResult login(const LoginOptions& options) {
    auto browser = options.browser ? options.browser : os::find_login_browser();
    if (!browser) return told({.status = LoginStatus::no_browser});
    fs::path profile = options.home / PROFILE_DIR;
    files::make_private_dir(profile);
    close_leftover(profile);

    // Port 0: the browser takes a free port itself and names it in the profile; a port
    // picked here could be taken by anyone between its release and the browser's start.
    std::vector<std::string> args = {"--user-data-dir=" + profile.string(),
                                     "--remote-debugging-port=0",
                                     "--remote-debugging-address=127.0.0.1",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--new-window",
                                     LOGIN_URL};
    std::optional<os::Child> process;
    try {
        process = os::start_login_browser(*browser, args);
    } catch (const std::exception& e) {
        log::warning(RUTUBE_LOGIN_LOG, "браузер не запустился: {}", error_kind(e));
    }
    if (!process) {
        return told({.status = LoginStatus::not_started, .detail = browser->filename().string() + " не запустился"});
    }
    long id = register_window(*process);
    PortProbe probe(profile, *process, id);
    SystemClock clock;
    WaitPorts ports{.clock = clock, .sleep = real_sleep};
    LoginResult result;
    try {
        result = wait_for_login(probe, options.check, options.events, options.times, ports);
    } catch (...) {
        close_window(probe, *process, id);
        throw;
    }
    close_window(probe, *process, id);
    return told(std::move(result));
}

bool sweep(const fs::path& home) {
    fs::path profile = home / PROFILE_DIR;
    std::error_code ec;
    if (!fs::exists(profile / PORT_FILE, ec)) return false;
    return close_leftover(profile);
}

bool close_now(std::chrono::milliseconds wait) {
    std::optional<Registered> window;
    {
        std::lock_guard hold(slot().mutex);
        window = slot().window;
    }
    if (!window) return false;
    // Through the port first: that also closes a browser that handed itself over to
    // another process. On a thread of its own, so a stuck port cannot hold the exit.
    auto closed = std::make_shared<std::promise<bool>>();
    auto told_closed = closed->get_future();
    std::thread([port = window->port, closed] {
        bool quiet = false;
        try {
            quiet = port > 0 && DevTools(port).close_browser();
        } catch (const std::exception& e) {
            log::warning(RUTUBE_LOGIN_LOG, "окно входа по-хорошему не закрылось: {}", error_kind(e));
        }
        closed->set_value(quiet);
    }).detach();
    bool quiet = told_closed.wait_for(wait + std::chrono::seconds(1)) == std::future_status::ready && told_closed.get();
    try {
        os::stop_login_browser(window->process, quiet);
    } catch (const std::exception& e) {
        log::warning(RUTUBE_LOGIN_LOG, "процесс окна входа не погас: {}", error_kind(e));
    }
    unregister_window(window->id);
    log::info(RUTUBE_LOGIN_LOG, "окно входа RUTUBE закрыто: агент выходит");
    return true;
}

bool window_open() {
    std::lock_guard hold(slot().mutex);
    return slot().window.has_value();
}

}  // namespace lumar::platforms
