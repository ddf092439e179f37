#include "agent/bot/lock.hpp"

#include "agent/bot/say.hpp"
#include "agent/bot/texts.hpp"

namespace lumar::bot {

namespace {

// A lock file that cannot be read counts as no lock here: the keyboard and the guards
// must answer, and the platform calls behind them report the real trouble.
template <typename Query>
bool ask(Env& env, Query query) {
    if (!env.ctx.agent) return false;
    try {
        return query(env.ctx.agent->lock());
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool lock_on(Env& env) { return ask(env, [](secrets::PhoneLock& lock) { return lock.on(); }); }
bool locked(Env& env) { return ask(env, [](secrets::PhoneLock& lock) { return lock.locked(); }); }
bool lock_opened(Env& env) { return ask(env, [](secrets::PhoneLock& lock) { return lock.opened(); }); }

awaitable<void> lock_refuse(Env& env, std::int64_t chat, std::int64_t) { co_await say(env, chat, NOT_YET, plain()); }

}  // namespace lumar::bot
