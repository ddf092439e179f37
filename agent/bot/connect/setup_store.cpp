/*
 * Changes a platform's vault record without losing one that worked. store_merged merges the new
 * fields into the old record and hands the old record back, prove asks the platform once, and
 * put_back restores or drops the record when the proof does not pass. Each of these, and each
 * small aftermath (the health word, RUTUBE's renewal failures and channel, the VK relay key), runs
 * its blocking part on env.ctx.workers through on_worker and is awaited from the loop. After every
 * vault change, agent->refresh() rebuilds the clients, so prove talks to a client built from the
 * record just stored.
 */
#include "agent/bot/connect/setup_store.hpp"

#include <filesystem>

#include "agent/base/log.hpp"
#include "agent/bot/connect/rt_channel.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/platforms/errors.hpp"
#include "agent/platforms/rutube.hpp"
#include "agent/platforms/youtube.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::bot {

namespace {

// The read and the write happen under one hold of the vault's write lock, so no other writer can
// slip in between them. Fields override keys of the same name and leave the others alone, and a
// stored record that is not an object starts over as an empty object. Example: the record
// {"token":"a","group":1} with fields {"token":"b"} becomes {"token":"b","group":1}, and
// {"token":"a","group":1} is returned. The refresh happens after the lock is let go.
std::optional<json> merge_and_store(app::Agent* agent, std::string platform, json fields) {
    std::optional<json> before;
    {
        std::lock_guard hold(secrets::Vault::write_lock());
        before = agent->vault().get(platform);
        json record = before && before->is_object() ? *before : json::object();
        for (auto& [name, value] : fields.items()) record[name] = value;
        agent->vault().put(platform, record);
    }
    agent->refresh();
    return before;
}

// nullopt means the platform had no record before, so it is dropped instead of being stored as
// empty.
void restore(app::Agent* agent, std::string platform, std::optional<json> previous) {
    if (previous) {
        agent->vault().put(platform, *previous);
    } else {
        agent->vault().drop(platform);
    }
    agent->refresh();
}

// A refusal is the platform's own no; anything else (no connection, a busy or broken
// platform) only means it could not be asked, and says nothing about the values.
Proof prove_now(app::Agent* agent, std::string platform) {
    auto clients = agent->platforms();
    auto it = clients.find(platform);
    // With no client for the platform there is nothing to ask, and the values stand.
    if (it == clients.end()) return Proof::proven;
    try {
        if (auto* rutube = dynamic_cast<platforms::Rutube*>(it->second.get())) {
            // RUTUBE is proved by its stored cookies alone. A missing cookies field, or a record
            // that is not an object, is sent as an empty object.
            auto record = agent->vault().get(platform).value_or(json::object());
            json cookies = record.is_object() && record.contains("cookies") ? record["cookies"] : json::object();
            return rutube->cookies_alive(cookies) ? Proof::proven : Proof::refused;
        }
        if (auto* youtube = dynamic_cast<platforms::YouTube*>(it->second.get())) {
            // For YouTube, a connect() that returns counts as proven; an authorization error lands
            // in the YouTubeAuthError catch below.
            youtube->connect();
            return Proof::proven;
        }
        // Other clients are probed only when they offer AccessProbe; a client without it counts as
        // proven.
        if (auto* probe = platforms::find<platforms::AccessProbe>(it->second.get())) {
            return probe->check_alive() ? Proof::proven : Proof::refused;
        }
        return Proof::proven;
    } catch (const platforms::RutubeAuthError&) {
        return Proof::refused;
    } catch (const platforms::YouTubeAuthError&) {
        return Proof::refused;
    } catch (const platforms::VKError&) {
        return Proof::refused;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "площадку {} спросить не вышло: {}", platform, error_kind(e));
        return Proof::unreachable;
    }
}

// Replaces only this platform's word and keeps the others; a snapshot that is not an object starts
// over as an empty object. Example: {"vk":"ok"} with rutube and "refused" gives
// {"vk":"ok","rutube":"refused"}.
json set_word(const json& current, const std::string& platform, const std::string& word) {
    json snapshot = current.is_object() ? current : json::object();
    snapshot[platform] = word;
    return snapshot;
}

void write_word(app::Agent* agent, std::string platform, std::string word) {
    // update_meta is handed a function that turns the current snapshot into the new one.
    agent->vault().update_meta("last_key_status",
                               std::bind(set_word, std::placeholders::_1, std::cref(platform), std::cref(word)));
}

std::pair<std::string, std::string> learn_fresh_channel(app::Agent* agent, const Clock* clock) {
    return rt_channel_learn(*agent, *clock, {}, true);
}

}  // namespace

awaitable<std::optional<json>> store_merged(Env& env, std::string platform, json fields) {
    auto store = std::bind(merge_and_store, env.ctx.agent.get(), std::move(platform), std::move(fields));
    co_return co_await on_worker(env.ctx.workers, std::move(store));
}

awaitable<Proof> prove(Env& env, std::string platform) {
    auto check = std::bind(prove_now, env.ctx.agent.get(), std::move(platform));
    co_return co_await on_worker(env.ctx.workers, std::move(check));
}

awaitable<void> put_back(Env& env, std::string platform, std::optional<json> previous) {
    auto undo = std::bind(restore, env.ctx.agent.get(), std::move(platform), std::move(previous));
    co_await on_worker(env.ctx.workers, std::move(undo));
}

awaitable<void> mark_live(Env& env, std::string platform, std::string word) {
    // Without an agent, nothing is written and the tray is not told either.
    if (!env.ctx.agent) co_return;
    try {
        auto write = std::bind(write_word, env.ctx.agent.get(), std::move(platform), std::move(word));
        co_await on_worker(env.ctx.workers, std::move(write));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "снимок площадки не записан: {}", error_kind(e));
    }
    // The tray is refreshed even when the write above failed and was only logged.
    if (env.ctx.tray) env.ctx.tray->refresh();
}

awaitable<void> rt_forget_failures(Env& env) {
    // The cast picks the overload of rt_forget_failures that takes the AgentContext; the
    // unqualified name here would otherwise mean this coroutine, which takes Env.
    auto forget = std::bind(static_cast<void (*)(const app::AgentContext&)>(rt_forget_failures), std::cref(env.ctx));
    co_await on_worker(env.ctx.workers, std::move(forget));
}

awaitable<std::pair<std::string, std::string>> rt_channel_learn(Env& env) {
    // A new login: the name learned under the old one is no longer true.
    auto learn = std::bind(learn_fresh_channel, env.ctx.agent.get(), env.clock);
    co_return co_await on_worker(env.ctx.workers, std::move(learn));
}

namespace {

// The relay gets the key only in "key" or "dress" mode with both the URL and the key set, and only
// when it already lists a platform target named VK. Then VK's target is set to that URL and key.
void key_to_relay(app::AgentContext* ctx) {
    if (!ctx->relay || !ctx->agent) return;
    auto& config = ctx->agent->config();
    std::string mode = config.value(secrets::VK_MODE);
    if (mode != "key" && mode != "dress") return;
    std::string url = config.value(secrets::VK_STREAM_URL);
    std::string key = config.value(secrets::VK_STREAM_KEY);
    if (url.empty() || key.empty()) return;
    bool has_vk = false;
    for (const auto& target : ctx->relay->list_targets()) {
        if (target.name == platforms::VK && target.kind == relay::PLATFORM) has_vk = true;
    }
    if (has_vk) ctx->relay->set_platform_targets({{platforms::VK, {url, key}}});
}

}  // namespace

// A failure is logged and swallowed, so a connection that already succeeded is not turned into an
// error by the relay.
awaitable<void> vk_key_to_relay(Env& env) {
    try {
        auto hand = std::bind(key_to_relay, &env.ctx);
        co_await on_worker(env.ctx.workers, std::move(hand));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "новый ключ VK раздаче не передан: {}", error_kind(e));
    }
}

// PLATFORM_ORDER sets the order, unbound names are skipped, and ", " goes only between titles.
// Example: with vk and youtube bound, the result is YouTube's title, ", ", then VK's title. With
// no agent, the result is an empty string.
std::string bound_titles(Env& env) {
    std::vector<std::string> bound = env.ctx.agent ? env.ctx.agent->bound() : std::vector<std::string>{};
    std::string out;
    for (const char* name : PLATFORM_ORDER) {
        if (std::find(bound.begin(), bound.end(), name) == bound.end()) continue;
        if (!out.empty()) out += ", ";
        out += platform_title(name);
    }
    return out;
}

}  // namespace lumar::bot
