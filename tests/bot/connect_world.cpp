/*
 * Builds a test world where the agent reaches loopback fakes of VK, RUTUBE and YouTube. The
 * constructor starts each fake and merges their host mappings into one set of client options. It
 * then gives both the bot context and a new agent a client built from those options. The helpers
 * read and write the agent's vault.
 */
#include "tests/bot/connect_world.hpp"

namespace lumar::testing {

using nlohmann::json;

ConnectWorld::ConnectWorld() {
    vk.start();
    rutube.start();
    youtube.start();
    net::ClientOptions options = vk.client_options();
    rutube.map_into(options);
    youtube.map_into(options);
    http = std::make_shared<net::Client>(options);
    ctx.http = *http;
    ctx.agent = std::make_unique<app::Agent>(ctx.home, app::AgentOptions{.http = http, .run_dir = dir / "run"});
    pair();
}

// The clients go first: a connection they keep open would hold each fake's stop until
// the fake's own keep-alive ran out.
ConnectWorld::~ConnectWorld() {
    ctx.workers.wait();
    ctx.agent.reset();
    ctx.http = net::Client();
    http.reset();
}

json ConnectWorld::record(const std::string& platform) {
    auto found = ctx.agent->vault().get(platform);
    return found ? *found : json();
}

void ConnectWorld::store(const std::string& platform, const json& record) {
    ctx.agent->vault().put(platform, record);
    // Without the refresh the agent would keep serving clients built from the record it held
    // before.
    ctx.agent->refresh();
}

telegram::Conversation& ConnectWorld::dialog() { return env->conversations.at(OWNER, OWNER); }

std::string ConnectWorld::last() const {
    auto all = sent();
    return all.empty() ? std::string() : all.back().visible();
}

int ConnectWorld::deleted() const { return static_cast<int>(telegram.seen("deleteMessage").size()); }

}  // namespace lumar::testing
