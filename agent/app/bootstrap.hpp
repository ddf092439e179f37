// The agent's assembled state: the opened vault, the phone lock, the platform
// configuration, the bound platforms and one client per bound platform; key statuses,
// public channel ids and the church title. Built on the loop's thread; statuses,
// channels, title and refresh block and run on worker threads.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/platforms/platform.hpp"
#include "agent/platforms/client_context.hpp"
#include "agent/platforms/rutube_session.hpp"
#include "agent/secrets/phone_lock.hpp"
#include "agent/secrets/platform_config.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::app {

struct AgentOptions {
    std::shared_ptr<const net::Client> http = std::make_shared<net::Client>();
    std::shared_ptr<const platforms::Routes> routes = std::make_shared<platforms::Routes>();
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    // The run folder of the working files; empty: LUMAR_RUN or the default.
    std::filesystem::path run_dir{};
    secrets::VaultOptions vault{};
    // The owner notice and re-login words of the RUTUBE client; the state file is set here.
    platforms::RutubeHooks rutube{};
};

class Agent {
public:
    // Opens the vault of `home`, builds the phone lock, activates the configuration and
    // builds the clients. Throws when the vault cannot be opened or activation fails.
    Agent(std::filesystem::path home, AgentOptions options = {});

    // Activates the configuration again and rebuilds the clients.
    void refresh();

    std::vector<std::string> bound() const;
    // The clients of the bound platforms; empty while the phone lock is locked.
    platforms::PlatformMap platforms() const;
    std::map<std::string, std::string> statuses();
    // Public channel ids: vk (a numeric community), youtube, rutube.
    std::map<std::string, std::string> channels();
    // The church's title for people; empty when none is known.
    std::string title();

    secrets::Vault& vault() { return vault_; }
    secrets::PhoneLock& lock() { return lock_; }
    secrets::PlatformConfig& config() { return *config_; }

    // One client per bound name whose client exists here.
    platforms::PlatformMap build_platforms(const std::vector<std::string>& bound) const;

private:
    nlohmann::json record(std::string_view name);
    // The YouTube record's field, else asked once from the API and written back.
    std::string youtube_field(const char* field, const char* part);

    AgentOptions options_;
    secrets::Vault vault_;
    std::shared_ptr<secrets::PlatformConfig> config_;
    secrets::PhoneLock lock_;
    mutable std::mutex mutex_;
    std::vector<std::string> bound_;
    platforms::PlatformMap platforms_;
};

}  // namespace lumar::app
