/*
 * Runs the periodic health pass and passes RUTUBE's messages on to the owner. watch_once holds the
 * watch lock and renews the RUTUBE login on a worker while collecting any RUTUBE words in
 * rutube_held. It then checks the platforms and tells the owner, either through announce_buttons
 * or through tell_changes, and sends the held words afterwards unless RUTUBE was already told
 * about. wire_health replaces env.ctx.rutube_notify with a hook that posts each word onto the
 * loop, and saves the old hook for the watch's destructor. health_loop wakes every HEALTH_TICK and
 * starts a pass only while watching and once HEALTH_EVERY has passed since the last pass.
 */
#include "agent/bot/watch/watch_health.hpp"

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/health/status.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/rutube_session.hpp"

namespace lumar::bot {

namespace {

// Joins the lines with newlines and no trailing one; an empty list gives an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += "\n";
        out += line;
    }
    return out;
}

// The RUTUBE client's renewal, when its login runs out within the margin. Blocking.
void renew_rutube(app::Agent* agent, bool keep_config) {
    // Returns without doing anything when RUTUBE is not among the agent's platforms, its client
    // keeps no session, the time left is unknown, or REFRESH_BEFORE or more remains.
    auto all = agent->platforms();
    auto it = all.find(platforms::RUTUBE);
    if (it == all.end()) return;
    auto* keeper = platforms::find<platforms::SessionKeeper>(it->second.get());
    if (!keeper) return;
    auto left = keeper->session_left();
    if (!left || *left >= platforms::REFRESH_BEFORE) return;
    keeper->refresh_session();
    // The config is saved to the vault only when renew_if_due found it unlocked.
    if (keep_config) agent->config().persist(agent->vault());
}

awaitable<void> renew_if_due(Env& env) {
    if (!env.ctx.agent) co_return;
    // The lock state is read here on the loop and bound into the call, so the worker never asks
    // about it.
    auto call = std::bind(renew_rutube, env.ctx.agent.get(), !locked(env));
    try {
        co_await on_worker(env.ctx.workers, std::move(call));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "RUTUBE: продлить вход заранее не вышло: {}", error_kind(e));
    }
}

awaitable<void> tell_rutube(Env& env, std::vector<std::string> held) {
    auto chat = owner_chat(env);
    if (!chat) co_return;
    for (auto& text : held) {
        // Each held word is sent as its own message with its own login keyboard. A failed send is
        // logged, and the following words are still tried.
        auto options = plain(rt_login_kb(false, false));
        try {
            co_await env.bot.send_message(*chat, std::move(text), std::move(options));
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "слово RUTUBE хозяину не дошло: {}", error_kind(e));
        }
    }
}

// Completion handler for the detached tell_rutube; it only logs an exception that escaped.
void rutube_told(std::exception_ptr e) {
    if (e) log::failure(log::ROOT, "слово RUTUBE хозяину не дошло", e);
}

// RUTUBE's words arrive on worker threads; on the loop they wait for the running pass
// or go to the owner at once, in both cases with the login buttons their text names.
void rutube_word(Watch& watch, const std::string& text) {
    // While the renewal step of a pass runs, the word is queued for watch_once to send after the
    // checks.
    if (watch.rutube_held) {
        watch.rutube_held->push_back(text);
        return;
    }
    if (!owner_chat(watch.env)) {
        log::warning(log::ROOT, "RUTUBE зовёт хозяина, а он неизвестен: {}", utf8::cut(text, 120));
        return;
    }
    std::vector<std::string> words{text};
    // Sent by a detached coroutine on the loop, so the code that posted it does not wait.
    asio::co_spawn(watch.env.ctx.loop, tell_rutube(watch.env, std::move(words)), rutube_told);
}

}  // namespace

awaitable<std::map<std::string, std::string>> watch_once(Watch& watch) {
    Env& env = watch.env;
    // The lock is held for the whole pass, so the morning checks and check-in passes cannot check
    // and tell at the same time as this one.
    auto guard = co_await watch.lock.lock();
    // Stamped at the start, so even a pass that throws postpones the next timed pass.
    watch.last_pass = watch.mono();
    // rutube_held exists only during the renewal; words that arrive during the platform checks go
    // straight to the owner.
    watch.rutube_held.emplace();
    co_await renew_if_due(env);
    auto held = std::move(*watch.rutube_held);
    watch.rutube_held.reset();

    auto statuses = co_await watch.check_platforms(env);
    std::set<std::string> told;
    // When announce_buttons reports that it sent, every platform counts as told, so the held
    // RUTUBE words are not sent.
    if (co_await announce_buttons(env)) {
        for (const char* p : PLATFORM_ORDER) told.insert(p);
    } else {
        told = co_await tell_changes(env);
    }
    if (!held.empty() && !told.count(platforms::RUTUBE)) co_await tell_rutube(env, std::move(held));
    co_return statuses;
}

// Compares kb_health with what the owner was last shown, and adds a line for each platform that
// worth_telling accepts. A platform missing from the shown map is compared against no old state.
// If the send fails, the told set is emptied so the caller still delivers RUTUBE's words.
awaitable<std::set<std::string>> tell_changes(Env& env) {
    std::set<std::string> told;
    auto chat = owner_chat(env);
    if (!chat) co_return told;
    auto now = kb_health(env);
    auto was = shown(env);
    std::vector<std::string> lines;
    for (const auto& [name, state] : now) {
        auto it = was.find(name);
        std::optional<Health> old;
        if (it != was.end()) old = it->second;
        if (!worth_telling(old, state)) continue;
        lines.push_back(change_line(name, old, state));
        told.insert(name);
    }
    if (lines.empty()) co_return told;
    // No markup of its own: the keyboard middleware puts the fresh colours on it and
    // records them as shown once it went out.
    try {
        std::string text = joined_lines(lines);
        auto opts = plain();
        co_await env.bot.send_message(*chat, std::move(text), std::move(opts));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "о смене площадок не сказал: {}", error_kind(e));
        told.clear();
    }
    co_return told;
}

awaitable<void> health_loop(Watch& watch) {
    for (;;) {
        // Sleeping first means the first pass comes at least one tick after start-up.
        co_await sleep_for(HEALTH_TICK);
        if (!watching(watch.env)) continue;
        // A check-in's pass also stamps last_pass, so it pushes this timed pass back.
        if (watch.last_pass && watch.mono() - *watch.last_pass < HEALTH_EVERY) continue;
        std::string failure;
        try {
            co_await watch_once(watch);
            watch.health_trouble.passed();
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
        // health_trouble logs when failures start and then only seldom, and passed() ends the
        // streak.
        if (!failure.empty()) watch.health_trouble.failed(watch.mono(), failure);
    }
}

void wire_health(Watch& watch) {
    Env& env = watch.env;
    watch.rutube_send = env.ctx.rutube_notify;
    // The hook may run on any thread: it only posts the word to the loop, where rutube_word reads
    // the watch's state. The watch is captured by reference, and its destructor puts the saved
    // notifier back.
    env.ctx.rutube_notify = [&watch](const std::string& text) {
        asio::post(watch.env.ctx.loop, [&watch, text] { rutube_word(watch, text); });
    };
}

}  // namespace lumar::bot
