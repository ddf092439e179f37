/*
 * Sets up and tears down the watch. The constructor binds the lock to the event loop's executor
 * and uses check_statuses as the platform check. The destructor clears the relay's callbacks,
 * drops itself from env.watch and puts back the RUTUBE notifier it replaced. The other functions
 * pass work on to watch_once and say.
 */
#include "agent/bot/watch/watch.hpp"

#include "agent/base/log.hpp"
#include "agent/bot/health/status.hpp"
#include "agent/bot/watch/watch_health.hpp"

namespace lumar::bot {

Watch::Watch(Env& env) : env(env), lock(env.ctx.loop.get_executor()), check_platforms(check_statuses) {}

Watch::~Watch() {
    if (env.ctx.relay) {
        env.ctx.relay->set_on_change({});
        env.ctx.relay->set_on_unhold({});
    }
    if (env.watch == this) env.watch = nullptr;
    // The notifier is restored only when wire_health saved one, so a watch that was never wired
    // leaves rutube_notify as it found it.
    if (rutube_send) env.ctx.rutube_notify = *rutube_send;
}

awaitable<std::map<std::string, std::string>> Watch::health_pass() { co_return co_await watch_once(*this); }

awaitable<bool> tell_owner(Watch& watch, std::int64_t chat, std::string text, telegram::SendOptions options) {
    co_return co_await say(watch.env, chat, std::move(text), std::move(options), watch.say_limit, &watch.send_trouble);
}

std::optional<std::uintmax_t> disk_free(const std::filesystem::path& folder) {
    std::error_code ec;
    auto info = std::filesystem::space(folder, ec);
    // A filesystem error while reading the disk's space becomes nullopt rather than an exception.
    if (ec) return std::nullopt;
    return info.available;
}

}  // namespace lumar::bot
