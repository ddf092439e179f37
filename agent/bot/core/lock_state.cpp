/*
 * Answers the three lock questions through ask, which turns a missing agent, or any std::exception
 * from reaching or querying the lock, into false, so callers never see a lock error.
 */
#include "agent/bot/core/lock_state.hpp"

namespace lumar::bot {

namespace {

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

}  // namespace lumar::bot
