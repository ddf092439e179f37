/*
 * Builds a bot test stage with the YouTube, RUTUBE and VK fakes. The fakes are started and given
 * credentials in the vault, and a new agent is made whose HTTP client reaches the fakes. Helpers
 * read the owner's last message and conversation state, drive the new-broadcast wizard to the
 * cover menu, and count create requests.
 */
#include "tests/bot/platform_world.hpp"

#include "agent/bot/broadcast/when.hpp"
#include "agent/bot/core/texts.hpp"

namespace lumar::testing {

namespace {

// Called from the world initializer, so the fakes, which are declared earlier, are started before
// the BotWorld exists.
std::unique_ptr<BotWorld> started(FakeYouTube& youtube, FakeRutube& rutube, FakeVk& vk) {
    youtube.start();
    rutube.start();
    vk.start();
    return std::make_unique<BotWorld>();
}

}  // namespace

PlatformWorld::PlatformWorld() : world(started(youtube, rutube, vk)) {
    BotWorld& w = *world;
    w.ctx.agent.reset();
    {
        secrets::Vault vault(w.ctx.home);
        vault.put("youtube", {{"token", youtube.token_record(false)}});
        // The RUTUBE login lasts ten days.
        vault.put("rutube", {{"cookies", rutube.login(10 * 86400)}});
        vault.put("vk", {{"token", FakeVk::TOKEN}, {"group_id", "123"}, {"mode", "token"}});
    }
    net::ClientOptions net;
    net.ca_file = platform_ca().ca_file();
    youtube.map_into(net);
    rutube.map_into(net);
    vk.map_into(net);
    w.ctx.agent = std::make_unique<app::Agent>(
        w.ctx.home, app::AgentOptions{.http = std::make_shared<net::Client>(net), .run_dir = w.dir / "run"});
    w.pair();
    w.env->program_dir = source_dir();
    w.ctx.relay = relay;
}

std::string PlatformWorld::last_text() { return world->sent().back().visible(); }

bot::State PlatformWorld::state(std::int64_t user) {
    return bot::state_of(world->dispatcher.conversations().at(user, user));
}

std::string PlatformWorld::tomorrow() {
    auto today = std::chrono::floor<std::chrono::days>(bot::local_minute(std::chrono::system_clock::now()));
    return bot::iso_day(today + std::chrono::days(1));
}

void PlatformWorld::walk_to_cover(const std::string& title, const std::string& preacher) {
    world->send(BotWorld::OWNER, bot::BTN_NEW);
    world->send(BotWorld::OWNER, title);
    world->send(BotWorld::OWNER, preacher);
    world->press(BotWorld::OWNER, "when:d:" + tomorrow());
    world->press(BotWorld::OWNER, "when:at:" + tomorrow() + "T10:00");
}

int PlatformWorld::creates() const {
    // POSTs to paths under the liveBroadcasts/ subpath are subtracted from the plain collection
    // path's count.
    return youtube.count("POST", "/youtube/v3/liveBroadcasts") - youtube.count("POST", "/youtube/v3/liveBroadcasts/") +
           rutube.count("POST", "/api/v2/video/create/stream/") + vk.count("POST", "/method/video.startStreaming");
}

}  // namespace lumar::testing
