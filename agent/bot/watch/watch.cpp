#include "agent/bot/watch/watch.hpp"

#include "agent/base/log.hpp"
#include "agent/bot/health/status.hpp"
#include "agent/bot/watch/watch_health.hpp"

namespace lumar::bot {

namespace {

constexpr std::chrono::seconds FLICKER_QUIET{60};

}  // namespace

Watch::Watch(Env& env) : env(env), lock(env.ctx.loop.get_executor()), check_platforms(check_statuses) {}

Watch::~Watch() {
    if (env.ctx.relay) {
        env.ctx.relay->set_on_change({});
        env.ctx.relay->set_on_unhold({});
    }
    if (env.watch == this) env.watch = nullptr;
    if (rutube_send) env.ctx.rutube_notify = *rutube_send;
}

awaitable<std::map<std::string, std::string>> Watch::health_pass() { co_return co_await watch_once(*this); }

void LoopTrouble::failed(MonoTime now, std::string_view why) {
    bool fresh = !since_;
    if (fresh) since_ = now;
    if (logged_ && now - *logged_ < (fresh ? std::chrono::seconds(FLICKER_QUIET) : WATCHDOG_REPEAT)) return;
    logged_ = now;
    log::warning(log::ROOT, fmt::runtime(line_), why);
}

std::optional<std::uintmax_t> disk_free(const std::filesystem::path& folder) {
    std::error_code ec;
    auto info = std::filesystem::space(folder, ec);
    if (ec) return std::nullopt;
    return info.available;
}

}  // namespace lumar::bot
