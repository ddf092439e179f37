// The creation behind "✅ Создать": the broadcast on every bound platform, the relay's new
// keys, the record of the last broadcast, the plan's part and the one report.
#include "agent/bot/broadcast/wizard.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>

#include "agent/app/obs_key.hpp"
#include "agent/base/errors.hpp"
#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/bot/broadcast/church_desc.hpp"
#include "agent/bot/broadcast/cover_step.hpp"
#include "agent/bot/broadcast/when.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/connect/repair.hpp"
#include "agent/bot/connect/rt_channel.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/ports.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/plan/plan.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/platforms/youtube.hpp"
#include "agent/telegram/route.hpp"

namespace lumar::bot {

namespace {

namespace fs = std::filesystem;
using broadcast::StreamResult;

// The streamer's inputs, copied whole into the worker's callable. `held` selects preparing in
// advance instead of creating now.
struct Creation {
    platforms::PlatformMap platforms;
    std::string title;
    LocalTime when;
    std::string description;
    std::optional<fs::path> cover;
    bool held = false;
};

StreamResult run_streamer(const Creation& c) {
    // A held creation only prepares the broadcast; otherwise it is created now.
    if (c.held) return broadcast::prepare_stream(c.platforms, c.title, c.when, c.description, c.cover);
    return broadcast::create_stream(c.platforms, c.title, c.when, c.description, c.cover);
}

// Gives the YouTube channel one persistent stream when its record has none, so OBS keeps
// one key; true when one was made (the clients are then rebuilt).
bool ensure_yt_stream(app::Agent* agent, std::shared_ptr<platforms::Platform> client) {
    // Clients that are not YouTube give false.
    auto* youtube = dynamic_cast<platforms::YouTube*>(client.get());
    if (!youtube) return false;
    auto record = agent->vault().get(platforms::YOUTUBE);
    // Nothing is made without a record, or when the record already has a stream_id, so later
    // creations reuse the same stream.
    if (!record || !record->value("stream_id", "").empty()) return false;
    try {
        auto row = youtube->make_stream();
        {
            // The record is read again under the write lock, so changes made since the first read
            // are kept and only stream_id is added.
            std::lock_guard hold(secrets::Vault::write_lock());
            auto now = agent->vault().get(platforms::YOUTUBE).value_or(json::object());
            now["stream_id"] = row.id;
            agent->vault().put(platforms::YOUTUBE, now);
        }
        // After refresh the clients are rebuilt, which is why true tells the caller to fetch the
        // platforms again.
        agent->refresh();
        log::info(log::ROOT, "{}", LOG_YT_STREAM_MADE);
        return true;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, fmt::runtime(LOG_YT_STREAM_FAILED), error_kind(e));
        return false;
    }
}

// Renewed logins back into the vault, working copies gone, clients rebuilt.
void keep_logins(app::Agent* agent) {
    try {
        // A failed persist does not stop the shredding and rebuild below.
        agent->config().persist(agent->vault());
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "входы площадок не сохранились: {}", error_kind(e));
    }
    agent->config().shred();
    try {
        agent->refresh();
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "площадки не пересобрались: {}", error_kind(e));
    }
}

relay::PlatformTargets targets_of(const StreamResult& result) {
    relay::PlatformTargets out;
    // The order follows result.parts; parts with no relay target are left out.
    auto targets = result.relay_targets();
    for (const auto& part : result.parts) {
        auto it = targets.find(part.platform);
        if (it != targets.end()) out.emplace_back(it->first, it->second);
    }
    return out;
}

void hand_to_relay(std::shared_ptr<relay::Relay> relay, const relay::PlatformTargets& targets) {
    relay->set_platform_targets(targets);
}

std::int64_t seconds_of(std::chrono::sys_seconds t) { return t.time_since_epoch().count(); }

struct LastStream {
    app::Agent* agent;
    WallTime made;
    LocalTime when;
    std::string title;
    std::vector<std::string> targets;
    std::map<std::string, std::string> links;
    std::string cover;
    fs::path announce_dir;
};

void write_last_stream(const LastStream& s) {
    try {
        // The record keeps whole seconds. The cover is copied under a millisecond-stamped name, so
        // it outlives the next overwrite of the per-user cover.jpg.
        auto made = std::chrono::floor<std::chrono::seconds>(s.made);
        std::string cover;
        if (!s.cover.empty()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.made.time_since_epoch()).count();
            fs::path copy = s.announce_dir / fmt::format("s{}.jpg", ms);
            files::make_private_dir(s.announce_dir);
            fs::copy_file(s.cover, copy, fs::copy_options::overwrite_existing);
            cover = copy.string();
        }
        json record = {{"made", seconds_of(made)},   {"when", seconds_of(wall_of(s.when))},
                       {"title", s.title},           {"targets", s.targets},
                       {"links", s.links},           {"cover", cover}};
        // The old record is ignored; the new one replaces it whole.
        s.agent->vault().update_meta("last_stream", [&record](const json&) { return record; });
    } catch (const std::exception& e) {
        log::warning(log::ROOT, fmt::runtime(LOG_LAST_STREAM_FAILED), error_kind(e));
    }
}

void put_obs_key(app::AgentContext* ctx, json value) { app::_obs_key_put(*ctx, value); }

// A push address goes into the chat only when the chat goes straight to Telegram: in
// shared mode, and through the service's relay or an address of someone else's, the
// messages pass a server that must never see a stream key.
bool chat_is_direct(Env& env) {
    // All three must hold: the church's own bot, a route, and direct mode.
    return env.ctx.own_bot && env.ctx.route && env.ctx.route->mode() == telegram::RouteMode::direct;
}

// The streamer's report with the word about OBS.
awaitable<std::string> stream_report(Env& env, const StreamResult& result) {
    std::string text = result.message();
    if (env.ctx.relay) {
        // With a relay no key is shown. The text only says whether the relay has ever seen OBS,
        // which is judged by whether relay_seen is null.
        text += meta(env, "relay_seen").is_null() ? OBS_NEVER : RELAY_READY;
        co_return text;
    }
    // Only the first successful part with a push address is used.
    auto first = std::find_if(result.parts.begin(), result.parts.end(),
                              [](const auto& p) { return p.ok && !p.push_url.empty(); });
    if (first == result.parts.end()) co_return text;
    std::string name = platform_title(first->platform);
    if (chat_is_direct(env)) {
        text += fmt::format(fmt::runtime(OBS_KEY_HEAD), fmt::arg("name", name)) + first->push_url + NO_RELAY_HERE;
        co_return text;
    }
    // When the chat is not direct, the key is stored for the computer on a worker, and the chat
    // gets only the platform's name.
    json record = {{"name", name}, {"push", first->push_url}};
    try {
        auto put = std::bind(put_obs_key, &env.ctx, std::move(record));
        co_await on_worker(env.ctx.workers, std::move(put));
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "ключ OBS не сохранился: {}", error_kind(e));
    }
    text += fmt::format(fmt::runtime(OBS_KEY_ON_PC), fmt::arg("name", name));
    co_return text;
}

bool login_failure(const std::string& error) {
    // Any of these substrings in a failed part's error counts as a login failure and brings repair
    // help.
    for (const char* mark : {"Auth", "сесс", "Сесс", "СЕСС", "вход устарел"})
        if (error.find(mark) != std::string::npos) return true;
    return false;
}

std::string rt_words(app::Agent* agent, const Clock* clock, std::string video_id) {
    auto learned = rt_channel_learn(*agent, *clock, video_id);
    // Only the first value of the learned pair is used.
    return rt_channel_words(learned.first, "");
}

awaitable<void> finish_create(Env& env, std::int64_t chat, json data, LocalTime when,
                              std::shared_ptr<app::LockHold> busy);

// The end of a creation task: counted off, and its failure logged, never lost.
struct CreationDone {
    Env* env;
    void operator()(std::exception_ptr failure) const {
        --env->long_tasks;
        if (failure) log::failure(log::ROOT, "создание эфира сорвалось", failure);
    }
};

}  // namespace

awaitable<void> do_create(Env& env, telegram::Context& ctx) {
    const std::int64_t chat = ctx.chat_id();
    auto& conversation = ctx.conversation;
    // The data is copied before the conversation is cleared below.
    const json data = conversation.data();
    auto when = parse_iso_minute(data.value(KEY_WHEN, ""));
    // A second press, or a press from an outdated dialog, finds the state gone and gets
    // wizard_gone.
    if (state_of(conversation) != State::new_stream_confirm || !data.contains(KEY_TITLE) || !when) {
        co_await wizard_gone(env, ctx);
        co_return;
    }
    // Clearing before the lock check and the long creation means a repeated press cannot start a
    // second creation.
    conversation.clear();
    if (locked(env)) {
        co_await lock_refuse(env, chat, user_of(ctx));
        co_return;
    }
    // The hold is shared into the task, so it lives until finish_create ends.
    auto busy = std::make_shared<app::LockHold>(env.ctx);
    co_await reply(env, ctx, CREATING, plain());
    // The platforms take up to a minute: the creation reports back by itself, and the
    // person's next press (the status, say) does not wait behind it.
    auto loop = co_await asio::this_coro::executor;
    awaitable<void> task = finish_create(env, chat, data, *when, std::move(busy));
    // The counter rises before spawning, so it never reads lower than the number of running tasks.
    ++env.long_tasks;
    asio::co_spawn(loop, std::move(task), CreationDone{&env});
}

namespace {

awaitable<void> finish_create(Env& env, std::int64_t chat, json data, LocalTime when_at,
                              std::shared_ptr<app::LockHold> busy) {
    (void)busy;  // the phone lock stays open until the creation's logins are stored
    const std::optional<LocalTime> when = when_at;
    app::Agent* agent = env.ctx.agent.get();
    const std::string title = data.value(KEY_TITLE, "");
    const std::string cover = data.value(KEY_COVER, "");
    Creation creation{.platforms = agent->platforms(),
                      .title = title,
                      .when = *when,
                      .description = broadcast_description(env, title, data.value(KEY_PREACHER, "")),
                      .cover = cover.empty() ? std::nullopt : std::optional<fs::path>(cover)};
    if (auto yt = creation.platforms.find(platforms::YOUTUBE); yt != creation.platforms.end()) {
        auto ensure = std::bind(ensure_yt_stream, agent, yt->second);
        // Platforms are fetched again only when a stream was made, because that rebuilt the
        // clients.
        if (co_await on_worker(env.ctx.workers, std::move(ensure))) creation.platforms = agent->platforms();
    }
    PlanHold hold = co_await plan_hold(env, data);
    // In-advance plans take the prepare path and skip the relay hand-off, the last-broadcast
    // record and the immediate report.
    creation.held = hold.in_advance;

    auto stream = std::bind(run_streamer, creation);
    // The slow platform calls run on the long pool. The result carries an ok flag and an error for
    // each platform.
    StreamResult result = co_await on_worker(env.ctx.long_workers, std::move(stream));
    auto keep = std::bind(keep_logins, agent);
    // Logins are stored even when every part failed, since the attempt may still have renewed
    // them.
    co_await on_worker(env.ctx.workers, std::move(keep));

    auto targets = targets_of(result);
    // The relay gets keys only for a broadcast going live now.
    if (env.ctx.relay && !hold.in_advance) {
        try {
            auto hand = std::bind(hand_to_relay, env.ctx.relay, targets);
            co_await on_worker(env.ctx.workers, std::move(hand));
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "раздача не приняла ключи: {}", error_kind(e));
        }
    }
    // At least one platform must have succeeded.
    if (result.ok_count() > 0 && !hold.in_advance) {
        LastStream last{.agent = agent, .made = env.clock->wall(), .when = *when, .title = title,
                        .cover = cover, .announce_dir = run_dir(env) / "announce"};
        if (env.ctx.relay) {
            // Targets are listed only when a relay exists, sorted by platform name.
            for (const auto& [name, target] : targets) last.targets.push_back(name);
            std::sort(last.targets.begin(), last.targets.end());
        }
        for (const auto& part : result.parts)
            if (part.ok && !part.watch_url.empty()) last.links[part.platform] = part.watch_url;
        auto write = std::bind(write_last_stream, std::move(last));
        co_await on_worker(env.ctx.workers, std::move(write));
        // A new broadcast waits for its own stream: the reminder that none came may speak again.
        if (env.watch) env.watch->forget_no_stream();
    }
    // plan_record runs in every case; its part may come back null.
    json part = co_await plan_record(env, data, result, hold, creation.description, cover);

    std::string channel_words;
    auto rutube = std::find_if(result.parts.begin(), result.parts.end(),
                               [](const auto& p) { return p.platform == platforms::RUTUBE && p.ok; });
    // Channel learning runs only when the RuTube part succeeded.
    if (rutube != result.parts.end()) {
        auto learn = std::bind(rt_words, agent, env.clock, rt_video_id(rutube->watch_url));
        channel_words = co_await on_worker(env.ctx.workers, std::move(learn));
    }
    // A report is sent when any platform answered, or when an in-advance plan was recorded.
    if (!result.parts.empty() || (!part.is_null() && hold.in_advance)) {
        std::string immediate;
        if (!hold.in_advance) immediate = co_await stream_report(env, result);
        std::string text = plan_report(env, result, part, hold.in_advance, std::move(immediate));
        text = rt_channel_in_report(text, channel_words);
        auto kb = plan_kb(env, part);
        telegram::Markup markup;
        if (kb) markup = *kb;
        co_await say(env, chat, std::move(text), plain(std::move(markup)));
    }
    // After the report, each failed part whose error looks like a login failure gets its own
    // repair help.
    for (const auto& p : result.parts)
        if (!p.ok && login_failure(p.error)) co_await repair_help(env, chat, p.platform);
}

}  // namespace

}  // namespace lumar::bot
