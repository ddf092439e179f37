// The process-wide agent context: the settings read at start, the worker pools, the
// seams that tests replace, and the optional components, each absent until it exists.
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

    // How an address is opened in the person's browser.
    os::OpenAddress open_address = os::open_in_browser;
    // Starts the local settings page and gives its address; absent while no page is built.
    std::function<std::string()> start_settings_page;
    // Pairing with a code entered on the settings page; absent until the bot exists.
    std::function<std::string(const std::string& code)> pair_code;
    // The phone lock's recovery code and reset from the settings page; absent until the bot exists.
    std::function<std::string(const std::string& code)> lock_recover;
    std::function<std::string()> lock_reset;
    // Values typed on the settings page, connecting a platform from it, and stopping or
    // starting one platform's stream; absent until the bot exists. The page's thread;
    // a lumar::UserError carries a text for people.
    std::function<PageNote(const std::string& kind, const PageFields& fields)> keys_put;
    std::function<PageNote(const std::string& name)> connect;
    std::function<std::string(const std::string& name, bool stop)> hold;
    // The tray's refresh and notice; absent while no tray exists. Any thread.
    std::function<void()> refresh_tray;
    std::function<void(const std::string&)> tray_notice;
    // Sends a plain text to the owner's chat from any thread; absent before the bot exists.
    std::function<void(const std::string&)> tell_owner;
    // The RUTUBE client's call for the owner (a login to renew); worker threads.
    std::function<void(const std::string&)> rutube_notify;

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
