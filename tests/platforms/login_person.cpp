/*
 * Sets up and tears down the browser side of a RUTUBE login test. The constructor writes a script
 * that records its own pid and then execs headless Chromium with the RUTUBE hosts mapped to the
 * fake. The destructor and browsers_gone read those pids back. window polls the profile's port
 * file until DevTools answers; put and close_pages drive it through the browser-wide WebSocket
 * URL.
 */
#include "tests/platforms/login_person.hpp"

#include <signal.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "agent/platforms/login_window.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Signal 0 sends nothing; it only checks that the process exists and can be signalled.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

}  // namespace

LoginPerson::LoginPerson(const fs::path& dir, const std::string& site_address)
    : browser_(dir / "browser.sh"), pids_(dir / "browser.pids") {
    // The flags this machine needs to run it headless as root without reaching out, the
    // login hosts sent to the fake, whose certificate the test authority signed.
    std::string rules = "MAP studio.rutube.ru " + site_address + ", MAP rutube.ru " + site_address;
    // $$ is written before exec replaces the shell, so the recorded id is the browser's own; "$@"
    // passes the login window's arguments through.
    std::ofstream(browser_) << "#!/bin/sh\n"
                            << "echo $$ >> '" << pids_.string() << "'\n"
                            << "exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
                               "--disable-background-networking --disable-component-update --disable-sync "
                               "--ignore-certificate-errors '--host-resolver-rules="
                            << rules << "' \"$@\"\n";
    fs::permissions(browser_, fs::perms::owner_all);
}

LoginPerson::~LoginPerson() {
    // Each browser is killed and then awaited for up to 5 s, so none outlives the test.
    for (int pid : browser_pids()) {
        if (alive(pid)) ::kill(pid, SIGKILL);
        wait_for([pid] { return !alive(pid); }, 5s);
    }
}

std::vector<int> LoginPerson::browser_pids() const {
    std::vector<int> out;
    std::ifstream in(pids_);
    // Reads ids until a non-number or end of file; a missing file gives an empty list.
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
}

bool LoginPerson::browsers_gone(std::chrono::milliseconds limit) const {
    return wait_for(
        [this] {
            for (int pid : browser_pids()) {
                if (alive(pid)) return false;
            }
            return true;
        },
        limit);
}

platforms::DevTools LoginPerson::window(const fs::path& home) const {
    std::optional<int> port;
    bool found = wait_for(
        [&] {
            std::ifstream in(home / platforms::PROFILE_DIR / platforms::PORT_FILE);
            int p = 0;
            // A port counts only once its version endpoint answers, so a file written before the
            // browser listens is retried for up to 30 s.
            if (!(in >> p) || !platforms::DevTools(p).version()) return false;
            port = p;
            return true;
        },
        30s);
    if (!found) throw std::runtime_error("the window's port never answered");
    return platforms::DevTools(*port);
}

json LoginPerson::cookie(const std::string& name, const std::string& value, const std::string& where) {
    json c = {{"name", name}, {"value", value}, {"path", "/"}, {"secure", true}, {"httpOnly", true}};
    // A full https URL makes a host-only cookie; anything else, such as ".rutube.ru", becomes a
    // domain cookie covering subdomains.
    if (where.starts_with("https://")) {
        c["url"] = where;
    } else {
        c["domain"] = where;
    }
    return c;
}

void LoginPerson::put(platforms::DevTools& window, const json& cookies) {
    auto about = window.version();
    if (!about) throw std::runtime_error("the window is gone");
    // Sent to the browser-wide target, so the cookies land in the profile's store as a server's
    // would.
    window.call((*about)["webSocketDebuggerUrl"], "Storage.setCookies", {{"cookies", cookies}});
}

void LoginPerson::close_pages(platforms::DevTools& window) {
    // Waits for a page first, so a window still starting is not taken as already closed.
    if (!wait_for([&] { return window.pages() && !window.pages()->empty(); }, 30s)) {
        throw std::runtime_error("the window has no page");
    }
    auto about = window.version();
    auto pages = window.pages();
    if (!about || !pages) throw std::runtime_error("the window is gone");
    for (const auto& page : *pages) {
        window.call((*about)["webSocketDebuggerUrl"], "Target.closeTarget", {{"targetId", page["id"]}});
    }
}

}  // namespace lumar::testing
