/*
 * Carries out the phone lock's transitions and keeps the agent, the relay and the stored key
 * statuses in step with them. Each public transition holds app::LockHold while a blocking Step
 * runs on a worker, then maps the Step's flags to a LockOutcome text and, on success, refreshes
 * the tray and pushes state. The lock loop closes an opened lock once it is due, but close_now
 * backs off while lock_busy is above zero, as it is during a transition that holds LockHold. The
 * settings page's thread reaches the same transitions through on_loop, which waits up to a minute
 * for the loop's answer.
 */
#include "agent/bot/secrets/lock_switch.hpp"

#include <ctime>
#include <future>

#include "agent/base/log.hpp"
#include "agent/base/on_loop.hpp"
#include "agent/bot/core/health_texts.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/lock_rutube.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/lock_rules.hpp"

namespace lumar::bot {

namespace {

// What a blocking step of a transition came to.
struct Step {
    std::string failure{};  // the error's kind; empty on success
    // Set when the failure was a WrongKey, which lock_open reports as a wrong key rather than a
    // general failure.
    bool wrong = false;
    // Set when the failure was a LayerDamaged, which lock_open and lock_recover report as a broken
    // lock.
    bool damaged = false;
    bool opened = false;  // this step opened a locked lock
};

// Classifies the exception by its dynamic type; any other error leaves both flags false and counts
// only by its kind.
Step failed(const std::exception& e) {
    Step out;
    out.failure = error_kind(e);
    out.wrong = dynamic_cast<const secrets::WrongKey*>(&e) != nullptr;
    out.damaged = dynamic_cast<const secrets::LayerDamaged*>(&e) != nullptr;
    return out;
}

// The statuses the server and the keyboard see (all "locked" while locked).
void snapshot(app::AgentContext* ctx) {
    // Rebuilt from scratch each time, so a platform missing from statuses() is dropped from the
    // stored copy as well.
    json statuses = json::object();
    for (const auto& [name, status] : ctx->agent->statuses()) statuses[name] = status;
    ctx->agent->vault().set_meta("last_key_status", statuses);
}

// The relay's rows come back from the lock once it is open.
void relay_from_lock(app::AgentContext* ctx) {
    if (!ctx->relay) return;
    auto& lock = ctx->agent->lock();
    // The relay takes back both row sets, "manual" and "targets", that it saved under the lock
    // while the lock was on.
    ctx->relay->load_sealed(lock.relay_rows("manual"), lock.relay_rows("targets"));
}

// The relay writes its own files again.
void relay_plain(app::AgentContext* ctx, bool forget) {
    if (!ctx->relay) return;
    // Detaching the sealed store sends the relay's saves back to its own files. Only a reset
    // (`forget`) also clears the secrets it holds in memory.
    ctx->relay->use_sealed(nullptr);
    if (forget) ctx->relay->forget_secrets();
}

// If lock.enable throws, nothing else has changed yet. Only after it succeeds does the relay
// switch to the lock's store, drop its in-memory secrets, and get its statuses snapshotted.
Step enable_now(app::AgentContext* ctx, secrets::SecretBytes key) {
    try {
        std::string fp = secrets::seal::fingerprint(seal_pair(*ctx)["pub"].get<std::string>());
        ctx->agent->lock().enable(key, fp);
    } catch (const std::exception& e) {
        return failed(e);
    }
    lock_relay_sealed(*ctx);
    if (ctx->relay) ctx->relay->forget_secrets();
    ctx->agent->refresh();
    snapshot(ctx);
    return {};
}

// Opening an already open lock is not an error: `opened` stays false, so rt_after_open is skipped,
// but the agent refresh and the relay reload still run.
Step open_now(app::AgentContext* ctx, secrets::SecretBytes key) {
    Step out;
    try {
        if (ctx->agent->lock().locked()) {
            ctx->agent->lock().open(key);
            out.opened = true;
        }
    } catch (const std::exception& e) {
        return failed(e);
    }
    ctx->agent->refresh();
    relay_from_lock(ctx);
    return out;
}

Step disable_now(app::AgentContext* ctx) {
    try {
        ctx->agent->lock().disable();
    } catch (const std::exception& e) {
        return failed(e);
    }
    relay_plain(ctx, false);
    ctx->agent->refresh();
    return {};
}

// When the lock is locked, the recovery key opens it and the relay's rows are loaded from it
// before disable runs; an open lock is disabled directly. Any throw along the way returns a failed
// Step.
Step recover_now(app::AgentContext* ctx, secrets::SecretBytes key) {
    try {
        auto& lock = ctx->agent->lock();
        if (lock.locked()) {
            lock.open(key);
            relay_from_lock(ctx);
        }
        lock.disable();
    } catch (const std::exception& e) {
        return failed(e);
    }
    relay_plain(ctx, false);
    ctx->agent->refresh();
    return {};
}

Step forget_now(app::AgentContext* ctx) {
    try {
        ctx->agent->lock().forget();
    } catch (const std::exception& e) {
        return failed(e);
    }
    relay_plain(ctx, true);
    ctx->agent->refresh();
    return {};
}

// Refuses while any LockHold keeps lock_busy above zero. The relay's in-memory secrets are dropped
// before the lock closes, and the locked statuses are stored last.
bool close_now(app::AgentContext* ctx) {
    if (ctx->lock_busy.load() > 0) return false;
    if (ctx->relay) ctx->relay->forget_secrets();
    ctx->agent->lock().close();
    ctx->agent->refresh();
    snapshot(ctx);
    return true;
}

bool relay_live(app::AgentContext* ctx) { return ctx->relay && ctx->relay->is_live(); }

// The relay's word on a stream reaches the lock, which counts its closing time from it.
bool due_now(app::AgentContext* ctx) {
    auto& lock = ctx->agent->lock();
    if (!lock.opened()) return false;
    bool live = relay_live(ctx);
    if (live != lock.live()) lock.note_stream(live);
    return lock.due();
}

// The relay's saves while the lock is on: under K while open, nowhere while locked.
class LockRows final : public relay::SealedStore {
public:
    explicit LockRows(secrets::PhoneLock& lock) : lock_(lock) {}
    // The ordered rows are converted to plain json by dumping and re-parsing, since the lock takes
    // the unordered type.
    void relay_save(const std::string& kind, const nlohmann::ordered_json& rows) override {
        lock_.relay_save(kind, json::parse(rows.dump()));
    }

private:
    secrets::PhoneLock& lock_;
};

constexpr std::chrono::seconds PAGE_WAIT{60};

using Transition = std::function<awaitable<LockOutcome>()>;

// Runs a transition on the event loop for the page's thread and waits for it.
std::optional<LockOutcome> on_loop(Env& env, Transition transition) {
    // The future is left waiting when 60 seconds pass; the page then gets no outcome, and a throw
    // from the transition is logged the same way.
    auto answer = start_on_loop(env.ctx.loop, std::move(transition));
    if (answer.wait_for(PAGE_WAIT) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "замок со страницы: {}", error_kind(e));
        return std::nullopt;
    }
}

// After a change the server and the tray should know of at once.
awaitable<void> after(Env& env) {
    if (env.ctx.tray) env.ctx.tray->refresh();
    co_await push_state(env);
}

}  // namespace

std::string lock_until(Env& env) {
    // Without an agent the time is formatted from zero. The buffer of 8 holds "HH:MM" and its
    // terminator.
    std::time_t at = env.ctx.agent ? static_cast<std::time_t>(env.ctx.agent->lock().until()) : 0;
    std::tm local{};
    localtime_r(&at, &local);
    char out[8];
    std::strftime(out, sizeof out, "%H:%M", &local);
    return out;
}

awaitable<LockOutcome> lock_enable(Env& env, secrets::SecretBytes key) {
    // Already on answers LOCK_ALREADY, and a live stream answers LOCK_BUSY, both before the hold
    // is taken. Failures carry no keyboard.
    if (lock_on(env)) co_return LockOutcome{LOCK_ALREADY, false};
    if (env.ctx.relay) {
        auto live = std::bind(relay_live, &env.ctx);
        if (co_await on_worker(env.ctx.workers, std::move(live))) co_return LockOutcome{LOCK_BUSY, false};
    }
    Step step;
    {
        // The hold covers only the worker step; refreshing the tray and pushing state happen after
        // it is released.
        app::LockHold hold(env.ctx);
        auto work = std::bind(enable_now, &env.ctx, std::move(key));
        step = co_await on_worker(env.ctx.workers, std::move(work));
    }
    if (!step.failure.empty()) {
        log::warning(log::ROOT, "замок не включился: {}", step.failure);
        co_return LockOutcome{LOCK_FAILED, false};
    }
    co_await after(env);
    co_return LockOutcome{LOCK_ON_TEXT, true};
}

awaitable<LockOutcome> lock_open(Env& env, secrets::SecretBytes key) {
    // Opening a lock that is off answers with the off text and the keyboard rather than an error.
    if (!lock_on(env)) co_return LockOutcome{LOCK_OFF_TEXT, true};
    Step step;
    {
        // The hold spans the RUTUBE renewal and the snapshot as well, so the lock cannot close by
        // time before the renewed login is written under its key.
        app::LockHold hold(env.ctx);
        auto work = std::bind(open_now, &env.ctx, std::move(key));
        step = co_await on_worker(env.ctx.workers, std::move(work));
        if (step.failure.empty()) {
            if (step.opened) co_await rt_after_open(env);
            auto store = std::bind(snapshot, &env.ctx);
            co_await on_worker(env.ctx.workers, std::move(store));
        }
    }
    // A wrong key is checked before a damaged layer, which is checked before any other failure;
    // only a successful open pushes state and shows the closing time.
    if (step.wrong) co_return LockOutcome{LOCK_WRONG, false};
    if (step.damaged) co_return LockOutcome{LOCK_BROKEN, false};
    if (!step.failure.empty()) {
        log::warning(log::ROOT, "замок не открылся: {}", step.failure);
        co_return LockOutcome{LOCK_FAILED, false};
    }
    co_await after(env);
    co_return LockOutcome{fmt::format(fmt::runtime(LOCK_OPENED), fmt::arg("until", lock_until(env))), true};
}

awaitable<LockOutcome> lock_disable(Env& env) {
    Step step;
    {
        app::LockHold hold(env.ctx);
        auto work = std::bind(disable_now, &env.ctx);
        step = co_await on_worker(env.ctx.workers, std::move(work));
    }
    if (!step.failure.empty()) {
        log::warning(log::ROOT, "замок не снялся: {}", step.failure);
        co_return LockOutcome{LOCK_FAILED, false};
    }
    co_await after(env);
    co_return LockOutcome{LOCK_OFF_TEXT, true};
}

awaitable<LockOutcome> lock_recover(Env& env, secrets::SecretBytes key) {
    Step step;
    {
        app::LockHold hold(env.ctx);
        auto work = std::bind(recover_now, &env.ctx, std::move(key));
        step = co_await on_worker(env.ctx.workers, std::move(work));
    }
    // Apart from a damaged layer, every recovery failure, including a wrong code, is told as
    // LOCK_CODE_BAD.
    if (step.damaged) co_return LockOutcome{LOCK_BROKEN, false};
    if (!step.failure.empty()) co_return LockOutcome{LOCK_CODE_BAD, false};
    co_await after(env);
    co_return LockOutcome{LOCK_CODE_OK, true};
}

awaitable<LockOutcome> lock_forget(Env& env) {
    Step step;
    {
        app::LockHold hold(env.ctx);
        auto work = std::bind(forget_now, &env.ctx);
        step = co_await on_worker(env.ctx.workers, std::move(work));
    }
    if (!step.failure.empty()) {
        log::warning(log::ROOT, "замок не сброшен: {}", step.failure);
        co_return LockOutcome{LOCK_FAILED, false};
    }
    co_await after(env);
    co_return LockOutcome{LOCK_RESET_OK, true};
}

awaitable<bool> lock_close(Env& env) {
    auto work = std::bind(close_now, &env.ctx);
    // A close refused because the lock was busy ends quietly; the next tick tries again.
    if (!co_await on_worker(env.ctx.workers, std::move(work))) co_return false;
    log::info(log::ROOT, "замок заперся по сроку");
    co_await after(env);
    // The owner is told with the keyboard's locked flag set, so the keyboard shows the locked
    // state at once.
    if (auto chat = owner_chat(env)) co_await say(env, *chat, LOCK_CLOSED, plain(kb(kb_health(env), true)));
    co_return true;
}

awaitable<bool> lock_tick(Env& env) {
    // Cheap checks on the loop come first; only an opened, idle lock costs a worker round for
    // due_now.
    if (!env.ctx.agent || !lock_opened(env) || env.ctx.lock_busy.load() > 0) co_return false;
    auto check = std::bind(due_now, &env.ctx);
    if (!co_await on_worker(env.ctx.workers, std::move(check))) co_return false;
    co_return co_await lock_close(env);
}

awaitable<void> lock_loop(Env& env) {
    for (;;) {
        std::string failure;
        try {
            // A throwing tick is logged and the loop keeps running, sleeping the lock's TICK
            // seconds between rounds.
            co_await lock_tick(env);
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
        if (!failure.empty()) log::warning(log::ROOT, "сторож замка споткнулся: {}", failure);
        co_await sleep_for(std::chrono::seconds(secrets::lock::TICK));
    }
}


// Does nothing unless both a relay and an agent exist and the lock is on.
void lock_relay_sealed(app::AgentContext& ctx) {
    if (ctx.relay && ctx.agent && ctx.agent->lock().on())
        ctx.relay->use_sealed(std::make_shared<LockRows>(ctx.agent->lock()));
}

std::string lock_recover_from_page(Env& env, const std::string& code) {
    // The page's recovery is for this computer only and only while locked; a cloud agent takes its
    // code through the sealed envelope instead.
    if (env.ctx.cloud || !locked(env)) throw UserError(LOCK_CODE_BAD);
    secrets::SecretBytes key;
    try {
        key = secrets::lock::parse_recovery(code);
    } catch (const secrets::LockError&) {
        throw UserError(LOCK_CODE_BAD);
    }
    Transition run = std::bind(lock_recover, std::ref(env), std::move(key));
    auto outcome = on_loop(env, std::move(run));
    // No outcome within the wait counts as a bad code; any other outcome text is thrown as it
    // stands, for example the broken-lock text.
    if (!outcome) throw UserError(LOCK_CODE_BAD);
    if (outcome->text != LOCK_CODE_OK) throw UserError(outcome->text);
    // The owner's chat is also told, since the reset came from the page and not from the chat.
    if (env.ctx.owner_line) env.ctx.owner_line->tell(LOCK_CODE_OK);
    return LOCK_CODE_OK;
}

std::string lock_reset_from_page(Env& env) {
    if (env.ctx.cloud || !locked(env)) throw UserError(LOCK_FAILED);
    Transition run = std::bind(lock_forget, std::ref(env));
    auto outcome = on_loop(env, std::move(run));
    // A timeout and any outcome other than LOCK_RESET_OK both become LOCK_FAILED for the page.
    if (!outcome || outcome->text != LOCK_RESET_OK) throw UserError(LOCK_FAILED);
    if (env.ctx.owner_line) env.ctx.owner_line->tell(LOCK_RESET_OK);
    return LOCK_RESET_OK;
}

}  // namespace lumar::bot
