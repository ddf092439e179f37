#include "agent/app/obs_key.hpp"

namespace lumar::app {

void _obs_key_put(AgentContext& ctx, const nlohmann::json& value) {
    if (!ctx.agent) return;
    auto& lock = ctx.agent->lock();
    // A push address holds the stream key: with the lock on it lives inside the lock.
    if (lock.on()) {
        lock.extra_put(OBS_KEY, value);
        return;
    }
    ctx.agent->vault().set_meta(OBS_KEY, value);
}

nlohmann::json _obs_key_get(AgentContext& ctx) {
    if (!ctx.agent) return nullptr;
    auto& lock = ctx.agent->lock();
    if (lock.on()) return lock.extra_get(OBS_KEY);
    return ctx.agent->vault().get_meta(OBS_KEY);
}

}  // namespace lumar::app
