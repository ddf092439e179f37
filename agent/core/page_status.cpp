/*
 * Builds the settings page's status map and the page's calls into the bot. _settings_status runs
 * on the page's thread. It posts status_now to the event loop and waits up to STATUS_WAIT. It then
 * adds the stored records, the relay and the broadcast through status_off_loop on its own thread.
 * The `keys` flag that status_now sets decides whether both halves add the setup-step members.
 * _settings_ctx gives the page closures that find the bot's PagePort anew at each call.
 */
#include "agent/core/page_status.hpp"

#include <algorithm>
#include <ctime>
#include <future>

#include <spdlog/fmt/fmt.h>

#include "agent/app/obs_key.hpp"
#include "agent/base/errors.hpp"
#include "agent/base/utf8.hpp"
#include "agent/base/version.hpp"
#include "agent/bot/connect/page_words.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/watch/watch_air.hpp"
#include "agent/core/settings.hpp"
#include "agent/local/texts.hpp"
#include "agent/covers/cover_tool.hpp"
#include "agent/platforms/capabilities.hpp"
#include "agent/telegram/route.hpp"
#include "agent/telegram/texts.hpp"

namespace lumar::core {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds STATUS_WAIT{5};
constexpr const char* SHARED_BOT_NAME = "@lumarhub_bot";
constexpr const char* VK_SITE_HOST = "vk.com";
constexpr std::size_t CHURCH_MAX = 80;

// A vault failure or a record that is not an object reads as an empty object, so callers look up
// members without further checks.
json page_status_record(app::Agent& agent, std::string_view name) {
    try {
        auto found = agent.vault().get(name);
        return found && found->is_object() ? *found : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

// A missing member gives an empty string; a present one goes through bot::as_text whatever its
// JSON type.
std::string page_status_text(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::string() : bot::as_text(*it);
}

// localtime_r fills a local struct instead of a shared static one; this runs on the loop for the
// lock time and on the page's thread for the RUTUBE date.
std::tm page_status_local(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

bool page_status_bound(const std::vector<std::string>& bound, std::string_view name) {
    return std::find(bound.begin(), bound.end(), name) != bound.end();
}

// A VK community given as its number (an optional minus and digits) rather than its name.
bool vk_group_is_number(std::string_view group) {
    // Example: "-123" and "123" count as numbers; "", "-" and "club123" do not.
    if (!group.empty() && group.front() == '-') group.remove_prefix(1);
    return !group.empty() && std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The VK way of a record; older records carry none and are judged by what they hold.
std::string vk_way_of_record(const json& vk) {
    std::string way = page_status_text(vk, "mode");
    // Example: a record without `mode` but with a token gives "token". One with only stream_key
    // gives "key". One with neither gives "".
    if (!way.empty()) return way;
    if (!page_status_text(vk, "token").empty()) return "token";
    if (!page_status_text(vk, "stream_key").empty()) return "key";
    return "";
}

std::string rutube_channel_name(app::Agent& agent) {
    auto channel = agent.vault().get_meta("rt_channel");
    return channel.is_object() ? page_status_text(channel, "name") : std::string();
}

// From stored data only: the YouTube channel, else the RUTUBE channel, else a VK community
// known by name.
std::string church_label(app::Agent& agent) {
    // Only the YouTube title is cut to CHURCH_MAX. A numeric VK group gives an empty label, since
    // a number names no community readably.
    std::string title = page_status_text(page_status_record(agent, "youtube"), "channel_title");
    if (!title.empty()) return utf8::cut(title, CHURCH_MAX);
    if (std::string channel = rutube_channel_name(agent); !channel.empty()) return channel;
    std::string group = page_status_text(page_status_record(agent, "vk"), "group_id");
    return vk_group_is_number(group) ? std::string() : group;
}

std::string rutube_until(app::Agent& agent) {
    try {
        auto all = agent.platforms();
        auto it = all.find("rutube");
        // A date appears only when RUTUBE is among the platforms, its object is a SessionKeeper
        // and it knows how much session is left; otherwise the answer is "".
        auto* keeper = it == all.end() ? nullptr : platforms::find<platforms::SessionKeeper>(it->second.get());
        auto left = keeper ? keeper->session_left() : std::nullopt;
        if (!left) return "";
        // The remaining time is added to now as seconds. Example: three days left on 28 February
        // of a non-leap year gives "03.03". tm_mon counts from 0, hence the +1.
        auto until = page_status_local(std::time(nullptr) + static_cast<std::time_t>(*left));
        return fmt::format("{:02}.{:02}", until.tm_mday, until.tm_mon + 1);
    } catch (const std::exception&) {
        return "";
    }
}

// The relay's ingest address split the way OBS asks for it: the server up to the last
// path part, and that part as the stream key.
void obs_ingest(app::AgentContext& ctx, json& out) {
    std::string ingest = ctx.relay ? ctx.relay->ingest_url() : std::string();
    ingest = ingest.substr(0, ingest.find('?'));
    auto slash = ingest.rfind('/');
    if (ingest.empty() || slash == std::string::npos) {
        out["obs_server"] = "";
        out["obs_key"] = "";
        return;
    }
    out["obs_server"] = ingest.substr(0, slash + 1);
    out["obs_key"] = ingest.substr(slash + 1);
}

// The step members kept in the bot's memory: the keyboard's health snapshot, the running
// sign-ins and the page's last words. Event loop.
void steps_in_memory(bot::Env& env, json& out) {
    json health = json::object();
    for (const auto& [name, status] : bot::kb_health(env)) health[name] = std::string(bot::health_name(status));
    out["health"] = std::move(health);
    out["yt_login"] = bot::yt_login_running();
    out["yt_url"] = bot::yt_login_address();
    out["yt_said"] = bot::page_word(env, "youtube");
    out["rt_said"] = bot::page_word(env, "rutube");
    out["rt_login"] = env.rt_login_busy.load();
    // True once any value is stored under relay_seen.
    out["obs_seen"] = !bot::meta(env, "relay_seen").is_null();
}

// The step members read from stored records, the lock and the relay. The page's thread.
void steps_stored(app::AgentContext& ctx, json& out) {
    auto& agent = *ctx.agent;
    auto bound = agent.bound();
    out["yt_app"] = bot::yt_app_ready(ctx);
    bool rutube = page_status_bound(bound, "rutube");
    // The RUTUBE members are read only while RUTUBE is bound, and the VK record only while VK is
    // bound. A leftover record of an unbound platform therefore shows nothing.
    out["rt_until"] = rutube ? rutube_until(agent) : "";
    out["rt_channel"] = rutube ? rutube_channel_name(agent) : "";
    json vk = page_status_bound(bound, "vk") ? page_status_record(agent, "vk") : json::object();
    out["vk_way"] = vk_way_of_record(vk);
    std::string group = page_status_text(vk, "group_id");
    if (group.empty()) {
        out["vk_group"] = "";
    } else if (vk_group_is_number(group)) {
        // Example: "-123" becomes "vk.com/club123" and "mychurch" becomes "vk.com/mychurch".
        out["vk_group"] = std::string(VK_SITE_HOST) + "/club" + (group.front() == '-' ? group.substr(1) : group);
    } else {
        out["vk_group"] = std::string(VK_SITE_HOST) + "/" + group;
    }
    obs_ingest(ctx, out);
}

// What is read away from the event loop: stored records, the relay (whose liveness asks
// the receiver) and the current broadcast.
void status_off_loop(app::AgentContext& ctx, json& out) {
    json air = {{"live", false}, {"push", json::array()}};
    // Without env the air stays not live with no pushes, and no stream member is added.
    if (ctx.env) air = bot::page_air(*ctx.env);
    bool live = air.value("live", false);
    if (ctx.env) {
        if (auto stream = bot::page_stream(*ctx.env, live)) out["stream"] = std::move(*stream);
    }
    out["air"] = std::move(air);
    // Without an agent only the air, the stream and a blank church are given; the image key, OBS
    // and steps are left out.
    if (!ctx.agent) {
        out["church"] = "";
        return;
    }
    out["church"] = church_label(*ctx.agent);
    out["image_key"] = covers::has_key(ctx.agent->vault());
    if (!ctx.own_bot) {
        json obs = app::_obs_key_get(ctx);
        if (obs.is_object()) out["obs"] = std::move(obs);
    }
    // `keys` was set by status_now and is true only for the shared bot once paired.
    if (out.value("keys", false)) steps_stored(ctx, out);
}

local::PageAnswer ctx_page_answer(app::PageNote note) { return {std::move(note.note), std::move(note.url)}; }

// The bot's side of the page, or what the page says while there is no bot yet.
app::PagePort& bot_of(app::AgentContext& ctx, const char* absent = local::texts::NOT_HERE) {
    // The page pointer is read atomically at each call. While it is null the call fails with a
    // UserError carrying `absent`: NOT_HERE by default, PAIR_KEY_FIRST for pairing.
    app::PagePort* bot = ctx.page.load();
    if (!bot) throw UserError(absent);
    return *bot;
}

}  // namespace

json status_now(app::AgentContext& ctx) {
    json meta = json::object();
    if (ctx.agent) {
        auto& vault = ctx.agent->vault();
        for (const char* key : {"bot_username", "owner", "zivaz"}) meta[key] = vault.get_meta(key);
    }
    std::string username = bot::as_text(meta.value("bot_username", json()));
    bool paired = !ctx.agent_key().empty();
    // Either the form check at start failed, or the route has found the key bad since.
    bool bad = ctx.key_malformed || (ctx.route && ctx.route->token_bad());

    std::string bot;
    if (!ctx.own_bot) {
        bot = SHARED_BOT_NAME;
    } else if (!username.empty()) {
        bot = "@" + username;
    } else if (std::string key = bot_token(); !key.empty()) {
        bot = "id " + key.substr(0, key.find(':'));
    } else {
        bot = "не настроен";
    }
    // A bad key replaces whatever label was chosen, keeping "@username: " in front when the name
    // is known.
    if (bad) bot = (username.empty() ? "" : "@" + username + ": ") + "ключ недействителен — введите новый ниже";

    bool keys = !ctx.own_bot && paired;
    json out = {{"bot", bot}, {"bot_bad", bad}, {"paired", paired}, {"can_pair", ctx.agent && !paired},
                {"shared", !ctx.own_bot}, {"keys", keys}, {"version", VERSION}};
    if (ctx.key_malformed) {
        out["telegram"] = telegram::BAD_TOKEN_TEXT;
        out["telegram_ok"] = false;
    } else if (ctx.route) {
        auto described = ctx.route->describe();
        out["telegram"] = described.line;
        out["telegram_ok"] = described.state ? json(*described.state) : json();
    }
    std::string owner = bot::as_text(meta.value("owner", json()));
    // The first match wins: the owner's account, then plain "paired", then the shared bot's "no",
    // then the own bot's hint with or without its username.
    if (!owner.empty()) {
        out["pair"] = "аккаунт @" + owner;
    } else if (paired) {
        out["pair"] = "привязан";
    } else if (!ctx.own_bot) {
        out["pair"] = "нет";
    } else if (!username.empty()) {
        out["pair"] = "нет — введите код ниже или пришлите его боту @" + username;
    } else {
        out["pair"] = "нет — введите код привязки ниже";
    }
    std::string platforms;
    if (ctx.agent) {
        for (const auto& name : ctx.agent->bound()) {
            if (!platforms.empty()) platforms += ", ";
            platforms += bot::platform_title(name);
        }
    }
    out["platforms"] = platforms.empty() ? "не подключены" : platforms;
    if (auto zivaz = meta.value("zivaz", json()); zivaz.is_number_integer()) {
        out["zivaz"] = std::to_string(zivaz.get<long long>()) + " лепт";
    }
    if (ctx.agent) {
        auto& lock = ctx.agent->lock();
        std::string state = lock.state();
        out["lock"] = state;
        std::string until;
        // A closing time is shown only while the lock is open; until() is taken as seconds since
        // the epoch.
        if (state == "open") {
            auto at = page_status_local(static_cast<std::time_t>(lock.until()));
            until = fmt::format("{:02}:{:02}", at.tm_hour, at.tm_min);
        }
        out["lock_until"] = until;
    }
    if (keys && ctx.env) steps_in_memory(*ctx.env, out);
    return out;
}

json _settings_status(app::AgentContext& ctx) {
    // The promise lives in a shared_ptr copied into the handler. If the wait below gives up, the
    // handler can still set it later without touching freed memory.
    auto done = std::make_shared<std::promise<json>>();
    auto answer = done->get_future();
    asio::post(ctx.loop, [&ctx, done] {
        try {
            done->set_value(status_now(ctx));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Called on the loop's own thread, the posted handler could not run before this returns, so
    // the wait would always end in this error.
    if (answer.wait_for(STATUS_WAIT) != std::future_status::ready) throw Error("агент занят — обновите страницу");
    json out = answer.get();
    // This runs after the loop's part is in hand, because status_off_loop reads the `keys` member
    // that status_now wrote.
    status_off_loop(ctx, out);
    return out;
}

local::PageContext _settings_ctx(app::AgentContext& ctx) {
    local::PageContext page;
    page.status = [&ctx] { return _settings_status(ctx); };
    // The bot's calls are looked up at each call: the page may open before the bot exists
    // (a bot key to fix first) and must reach it once it does.
    page.pair_code = [&ctx](const std::string& code) { return bot_of(ctx, local::texts::PAIR_KEY_FIRST).pair_code(code); };
    page.lock_recover = [&ctx](const std::string& code) { return bot_of(ctx).lock_recover(code); };
    page.lock_reset = [&ctx] { return bot_of(ctx).lock_reset(); };
    page.keys_put = [&ctx](const std::string& kind, const std::map<std::string, std::string>& fields) {
        return ctx_page_answer(bot_of(ctx).keys_put(kind, fields));
    };
    page.connect = [&ctx](const std::string& name) { return ctx_page_answer(bot_of(ctx).connect(name)); };
    page.hold = [&ctx](const std::string& name, bool stop) { return bot_of(ctx).hold(name, stop); };
    return page;
}

}  // namespace lumar::core
