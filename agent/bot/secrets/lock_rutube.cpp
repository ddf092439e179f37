#include "agent/bot/secrets/lock_rutube.hpp"

#include <atomic>
#include <functional>

#include "agent/base/log.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/rutube_session.hpp"

namespace lumar::bot {

namespace {

// What the renewal came to: not due, renewed, or failed (and whether the login had
// already run out before it).
struct RtRenewal {
    bool tried = false;
    std::string failure{};
    bool gone = false;
};

RtRenewal renew_rutube_now(app::Agent* agent) {
    RtRenewal out;
    auto all = agent->platforms();
    auto it = all.find(platforms::RUTUBE);
    if (it == all.end()) return out;
    auto* keeper = platforms::find<platforms::SessionKeeper>(it->second.get());
    if (!keeper) return out;
    auto left = keeper->session_left();
    if (!left || *left >= platforms::REFRESH_BEFORE) return out;
    out.tried = true;
    out.gone = *left <= 0;
    try {
        // A refused renewal has told its reason to the log already; here it is a refusal.
        if (!keeper->refresh_session()) out.failure = "RutubeAuthError";
    } catch (const std::exception& e) {
        out.failure = error_kind(e);
    }
    // The new pair is written under the lock's key by the working file's hook; the
    // configuration is kept as the health watch keeps it after its renewals.
    if (out.failure.empty()) agent->config().persist(agent->vault());
    return out;
}

// RUTUBE's words for the owner are dropped while this is above zero. One RUTUBE client
// serves the process, so the hold is the process's too. Any thread.
std::atomic<int> rt_words_held{0};

// Counts a hold on RUTUBE's words for the owner for the life of the scope.
class RtWordsHold {
public:
    RtWordsHold() { ++rt_words_held; }
    ~RtWordsHold() { --rt_words_held; }
    RtWordsHold(const RtWordsHold&) = delete;
    RtWordsHold& operator=(const RtWordsHold&) = delete;
};

void rt_word_onward(const std::function<void(const std::string&)>& onward, const std::string& text) {
    if (rt_words_held.load() > 0) return;
    if (onward) onward(text);
}

}  // namespace

void lock_wire_rutube(Env& env) {
    env.ctx.rutube_notify = std::bind_front(rt_word_onward, env.ctx.rutube_notify);
}

awaitable<void> rt_after_open(Env& env) {
    if (!env.ctx.agent) co_return;
    RtRenewal renewal;
    {
        RtWordsHold hold;
        auto renew = std::bind(renew_rutube_now, env.ctx.agent.get());
        try {
            renewal = co_await on_worker(env.ctx.workers, std::move(renew));
        } catch (const std::exception& e) {
            renewal.tried = true;
            renewal.failure = error_kind(e);
        }
        // RUTUBE's words reach the filter on the worker during the renewal, or, through
        // the watch, as work posted to the loop before the renewal's own answer: either
        // way they find the hold still on and are dropped.
    }
    if (!renewal.tried || renewal.failure.empty()) co_return;
    log::warning(log::ROOT, "RUTUBE: вход после открытия не обновился: {}", renewal.failure);
    if (!renewal.gone) co_return;
    auto chat = owner_chat(env);
    if (!chat) co_return;
    auto options = plain(rt_login_kb(true, true));
    co_await say(env, *chat, LOCK_RT_FORGOT, std::move(options));
}

}  // namespace lumar::bot
