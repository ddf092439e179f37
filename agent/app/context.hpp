// The process-wide agent context: the settings read at start, the worker pools, the
// seams that tests replace, the ports, and the optional components, each absent until it
// exists.
// Built and filled on the event loop's thread during start-up; other threads read it,
// and the server client, which pairing and unbinding replace, through its accessors.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/app/bootstrap.hpp"
#include "agent/app/page_note.hpp"
#include "agent/app/ports.hpp"
#include "agent/base/async.hpp"
#include "agent/os/browser.hpp"
#include "agent/platforms/routes.hpp"
#include "agent/relay/relay.hpp"
#include "agent/server/server_client.hpp"

namespace lumar::telegram {
class Bot;
class Route;
}  // namespace lumar::telegram

namespace lumar::bot {
struct Env;
}  // namespace lumar::bot

namespace lumar::app {

struct AgentContext {
    AgentContext(boost::asio::io_context& loop, std::filesystem::path home, bool cloud)
        : loop(loop), home(std::move(home)), cloud(cloud) {}

    boost::asio::io_context& loop;
    const std::filesystem::path home;
    const bool cloud;
    // The church's own bot key is set (LUMAR_BOT_TOKEN); fixed for the run.
    bool own_bot = false;
    // Base address of the service's server (LUMAR_SERVER), and the HTTP client its calls use.
    std::string server_url{};
    net::Client http{};

    // Short blocking work (platform and server calls, vault writes, process control).
    boost::asio::thread_pool workers{4};
    // Long waits (long polls, big uploads) so they never starve the short ones.
    boost::asio::thread_pool long_workers{2};

    // How an address is opened in the person's browser: a true callback, an opener that
    // tests replace.
    os::OpenAddress open_address = os::open_in_browser;
    // Starts the local settings page and gives its address; a true callback, since the
    // page's server sits above this layer and is handed in by the entry. Absent while no
    // page is built.
    std::function<std::string()> start_settings_page;
    // The RUTUBE client's call for the owner (a login to renew); worker threads. A true
    // callback: the client below calls up through it, and the watch and the phone lock
    // each pass it on through themselves.
    std::function<void(const std::string&)> rutube_notify;

    // The ports; each null until start-up sets it (see app/ports.hpp).
    // The settings page's threads read the page port at each call: it is set once the bot
    // exists, after the page may already have opened.
    std::atomic<PagePort*> page{nullptr};
    TrayPort* tray = nullptr;
    OwnerLinePort* owner_line = nullptr;

    // The components, in the order start-up builds them; each may be absent.
    std::shared_ptr<platforms::Routes> routes;
    std::unique_ptr<Agent> agent;                    // vault, phone lock, bound platforms
    std::shared_ptr<relay::Relay> relay;             // absent without mediamtx or ffmpeg
    telegram::Route* route = nullptr;                // the Telegram route of this run
    telegram::Bot* bot = nullptr;
    // What the bot's handlers share; the settings page's status reads it on the event loop.
    bot::Env* env = nullptr;

    // The configured own bot key failed the form check.
    std::atomic<bool> key_malformed{false};
    // The settings page was already opened by the agent in this run.
    std::atomic<bool> page_shown{false};
    // Platform operations in progress; the phone lock does not close while above 0.
    std::atomic<int> lock_busy{0};

    // True when there is no own bot key and an agent key is present.
    bool shared_mode() { return !own_bot && !agent_key().empty(); }
    // The vault's agent key, or empty without an agent or a readable vault.
    std::string agent_key();

    // The client of the service's server: present exactly while an agent key is known.
    std::shared_ptr<const server::ServerClient> server() const;
    void set_server(std::shared_ptr<const server::ServerClient> client);

private:
    mutable std::mutex server_mutex_;
    std::shared_ptr<const server::ServerClient> server_;
};

// Raises `lock_busy` for the life of the scope.
class LockHold {
public:
    explicit LockHold(AgentContext& ctx) : ctx_(ctx) { ++ctx_.lock_busy; }
    ~LockHold() { --ctx_.lock_busy; }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    AgentContext& ctx_;
};

}  // namespace lumar::app
