/*
 * Reads the agent key from vault meta on each call, giving empty on any failure or non-string
 * value; the server client is swapped and read under server_mutex_, each reader getting its own
 * shared pointer.
 */
#include "agent/app/context.hpp"

namespace lumar::app {

std::string AgentContext::agent_key() {
    if (!agent) return "";
    try {
        auto key = agent->vault().get_meta("agent_key");
        return key.is_string() ? key.get<std::string>() : "";
    } catch (const std::exception&) {
        return "";
    }
}

std::shared_ptr<const server::ServerClient> AgentContext::server() const {
    std::lock_guard lock(server_mutex_);
    return server_;
}

void AgentContext::set_server(std::shared_ptr<const server::ServerClient> client) {
    std::lock_guard lock(server_mutex_);
    server_ = std::move(client);
}

}  // namespace lumar::app
