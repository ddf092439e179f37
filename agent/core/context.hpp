// The process-wide agent context: the settings read at start, the worker pools, the
// seams that tests replace, and the optional components, each absent until it exists.
// Built and filled on the event loop's thread during start-up; other threads only read.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>

#include "agent/core/bootstrap.hpp"
#include "agent/os/browser.hpp"
#include "agent/platforms/routes.hpp"
#include "agent/relay/relay.hpp"
#include "agent/server/server_client.hpp"

namespace lumar::core {

struct AgentContext {
    AgentContext(boost::asio::io_context& loop, std::filesystem::path home, bool cloud)
        : loop(loop), home(std::move(home)), cloud(cloud) {}

    boost::asio::io_context& loop;
    const std::filesystem::path home;
    const bool cloud;

    // Short blocking work (platform and server calls, vault writes, process control).
    boost::asio::thread_pool workers{4};
    // Long waits (long polls, big uploads) so they never starve the short ones.
    boost::asio::thread_pool long_workers{2};

    // How an address is opened in the person's browser.
    os::OpenAddress open_address = os::open_in_browser;
    // Starts the local settings page and gives its address; absent while no page is built.
    std::function<std::string()> start_settings_page;

    // The components, in the order start-up builds them; each may be absent.
    std::shared_ptr<platforms::Routes> routes;
    std::unique_ptr<Agent> agent;                    // vault, phone lock, bound platforms
    std::unique_ptr<server::ServerClient> server;    // present exactly while an agent key is known
    std::shared_ptr<relay::Relay> relay;             // absent without mediamtx or ffmpeg

    // The configured own bot key failed the form check.
    std::atomic<bool> key_malformed{false};
    // The settings page was already opened by the agent in this run.
    std::atomic<bool> page_shown{false};
    // Platform operations in progress; the phone lock does not close while above 0.
    std::atomic<int> lock_busy{0};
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

}  // namespace lumar::core
