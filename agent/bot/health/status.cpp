/*
 * Runs the platform checks and builds the status screen, the per-platform card and the answers to
 * the status buttons. Checks and fact gathering are bound to plain functions and run on workers
 * through on_worker. Their results come back to the event loop, where the snapshot is stored under
 * the "last_key_status" meta and the tray is asked to redraw. check_all reads health back from
 * that stored snapshot, and check_one merges one fresh status into it, so the screen and the card
 * both reflect each platform's latest check.
 */
#include "agent/bot/health/status.hpp"

#include <ctime>

#include <spdlog/fmt/fmt.h>

#include "agent/app/key_status.hpp"
#include "agent/base/log.hpp"
#include "agent/base/version.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/lock_state.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/platforms/capabilities.hpp"

namespace lumar::bot {

namespace {

using telegram::InlineButton;
using telegram::InlineKeyboard;

// A vault failure, or a value that is not an object, gives an empty object, so lookups on it read
// as absent instead of throwing.
json record_of(app::Agent& agent, std::string_view name) {
    try {
        auto found = agent.vault().get(name);
        return found && found->is_object() ? *found : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

std::string text_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? "" : as_text(*it);
}

std::tm local_tm(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// The VK way of a record; older records have none and are judged by what they hold.
std::string vk_way_of(const json& vk) {
    std::string way = text_of(vk, "mode");
    if (!way.empty()) return way;
    if (!text_of(vk, "token").empty()) return "token";
    if (!text_of(vk, "stream_key").empty()) return "key";
    return "";
}

// Runs on a worker. The relay's held value is taken only while the relay is live. A failing RUTUBE
// session lookup is logged and leaves rt_until unset, while the other facts are still returned.
Facts collect(app::AgentContext* ctx, const Clock* clock, bool with_rutube_until) {
    Facts facts;
    auto& agent = *ctx->agent;
    auto& vault = agent.vault();
    auto channel = vault.get_meta("rt_channel");
    if (channel.is_object()) facts.rt_channel = text_of(channel, "name");
    if (ctx->relay && ctx->relay->is_live()) facts.held = ctx->relay->held();
    auto vk = record_of(agent, platforms::VK);
    facts.vk_way = vk_way_of(vk);
    facts.vk_group = text_of(vk, "group_id");
    auto vk_last = vault.get_meta("vk_last");
    if (vk_last.is_object()) facts.vk_last_watch = text_of(vk_last, "watch_url");
    facts.yt_permanent_stream = !text_of(record_of(agent, platforms::YOUTUBE), "stream_id").empty();
    auto zivaz = vault.get_meta("zivaz");
    if (zivaz.is_number_integer()) facts.zivaz = zivaz.get<long long>();
    facts.own_ai_key = !text_of(record_of(agent, "ai"), "api_key").empty();
    facts.cloud = ctx->cloud;
    facts.shared = ctx->shared_mode();
    auto now = std::chrono::system_clock::to_time_t(clock->wall());
    auto tm = local_tm(now);
    facts.now_hhmm = fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
    facts.version = VERSION;
    if (with_rutube_until) {
        auto all = agent.platforms();
        auto it = all.find(platforms::RUTUBE);
        auto* keeper = it == all.end() ? nullptr : platforms::find<platforms::SessionKeeper>(it->second.get());
        try {
            if (auto left = keeper ? keeper->session_left() : std::nullopt) {
                auto until = local_tm(now + static_cast<std::time_t>(*left));
                // The pair is the end date as dd.mm and the whole days left, floored: 200000
                // seconds left gives 2 days, and a negative value gives 0.
                facts.rt_until = std::make_pair(fmt::format("{:02}.{:02}", until.tm_mday, until.tm_mon + 1),
                                                std::max(0LL, *left / 86400));
            }
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "срок входа RUTUBE не узнал: {}", error_kind(e));
        }
    }
    return facts;
}

std::map<std::string, std::string> all_statuses(app::Agent* agent) { return agent->statuses(); }

// Gives an empty map when the agent has no such platform, and check_one then drops the platform
// from the snapshot.
std::map<std::string, std::string> one_status(app::Agent* agent, std::string name) {
    auto all = agent->platforms();
    auto it = all.find(name);
    if (it == all.end()) return {};
    return {{name, app::key_status(name, *it->second)}};
}

json snapshot_json(const std::map<std::string, std::string>& statuses) {
    json out = json::object();
    for (const auto& [name, status] : statuses) out[name] = status;
    return out;
}

awaitable<void> send_status_screen(Env& env, telegram::Context& ctx, const HealthMap& health) {
    auto facts = co_await gather_facts(env, false);
    // No markup of its own: the keyboard middleware puts the fresh colours on it.
    co_await reply(env, ctx, status_text(health, facts), html());
}

// Guards platform names that arrive in callback data; anything outside PLATFORM_ORDER is ignored.
bool known_platform(const std::string& name) {
    for (const char* p : PLATFORM_ORDER) {
        if (name == p) return true;
    }
    return false;
}

awaitable<void> platform_fix(Env& env, telegram::Context& ctx, std::string platform) {
    if (env.card) {
        co_await env.card->fix(ctx, std::move(platform));
    } else {
        co_await reply(env, ctx, NOT_YET, plain());
    }
}

}  // namespace

// Without an agent nothing is checked, stored or redrawn. The stored snapshot is built from this
// check alone and is stored before the tray is asked to redraw.
awaitable<std::map<std::string, std::string>> check_statuses(Env& env) {
    if (!env.ctx.agent) co_return std::map<std::string, std::string>{};
    auto check = std::bind(all_statuses, env.ctx.agent.get());
    auto statuses = co_await on_worker(env.ctx.workers, std::move(check));
    co_await set_meta(env, "last_key_status", snapshot_json(statuses));
    refresh_tray(env);
    co_return statuses;
}

awaitable<HealthMap> check_all(Env& env) {
    // The returned map is not used: health is read back from the stored snapshot.
    co_await check_statuses(env);
    co_return health(env.ctx.agent ? env.ctx.agent->bound() : std::vector<std::string>{},
                     meta(env, "last_key_status"));
}

awaitable<Health> check_one(Env& env, std::string platform) {
    if (!env.ctx.agent) co_return Health::off;
    auto bound = env.ctx.agent->bound();
    if (std::find(bound.begin(), bound.end(), platform) == bound.end()) co_return Health::off;
    // A locked agent answers locked without checking and without touching the snapshot.
    if (locked(env)) co_return Health::locked;
    auto snapshot = meta(env, "last_key_status");
    if (!snapshot.is_object()) snapshot = json::object();
    auto check = std::bind(one_status, env.ctx.agent.get(), platform);
    auto fresh = co_await on_worker(env.ctx.workers, std::move(check));
    // A platform the agent no longer has is erased, so a stale status does not linger. Otherwise
    // only its entry changes, and the others keep their last check.
    if (fresh.empty()) {
        snapshot.erase(platform);
    } else {
        snapshot[platform] = fresh[platform];
    }
    co_await set_meta(env, "last_key_status", snapshot);
    refresh_tray(env);
    co_return health_of(health(bound, snapshot), platform);
}

awaitable<Facts> gather_facts(Env& env, bool with_rutube_until) {
    // Without an agent, only cloud and version are filled.
    if (!env.ctx.agent) {
        Facts facts;
        facts.cloud = env.ctx.cloud;
        facts.version = VERSION;
        co_return facts;
    }
    auto gather = std::bind(collect, &env.ctx, env.clock, with_rutube_until);
    co_return co_await on_worker(env.ctx.workers, std::move(gather));
}

awaitable<void> cmd_status(Env& env, telegram::Context& ctx) {
    co_await reply(env, ctx, CHECKING, plain());
    auto health = co_await check_all(env);
    co_await send_status_screen(env, ctx, health);
}

awaitable<void> platform_card(Env& env, telegram::Context& ctx, std::string platform) {
    // shown(env) is read before check_one stores the fresh status, so the comparison below sees
    // the earlier health.
    auto was = shown(env);
    Health now = co_await check_one(env, platform);
    bool helper = only_helper(env, user_of(ctx));
    auto it = was.find(platform);
    if (it != was.end() && it->second != now) {
        // A message carries one keyboard and the card has its own button: without this
        // line the keyboard would stay green beside a card saying the platform dropped.
        co_await reply(env, ctx, change_line(platform, it->second, now, false), plain());
    }
    // The RUTUBE session end is looked up only for the RUTUBE card.
    auto facts = co_await gather_facts(env, platform == platforms::RUTUBE);
    std::string text = card_message(platform, now, facts, helper);
    InlineKeyboard buttons;
    // Helpers and locked platforms get no action button.
    if (!helper && now != Health::locked) {
        buttons.rows.push_back({InlineButton::callback(action(now), fix_data(platform))});
    }
    if (buttons.rows.empty()) {
        co_await reply(env, ctx, std::move(text), html());
    } else {
        co_await reply(env, ctx, std::move(text), html(std::move(buttons)));
    }
}

awaitable<void> cb_status(Env& env, telegram::Context& ctx) {
    // Data looks like "sts:card:NAME": dropping the four-character prefix gives kind "card" and
    // platform NAME, while "sts:again" gives an empty platform.
    std::string data = ctx.callback->data.substr(4);
    auto colon = data.find(':');
    std::string kind = data.substr(0, colon);
    std::string platform = colon == std::string::npos ? "" : data.substr(colon + 1);
    // Answered before the rights check, so the press is acknowledged even for someone who is
    // denied.
    co_await telegram::answer_quietly(env.bot, ctx.callback->id);
    std::int64_t user = user_of(ctx);
    if (!is_owner(env, user)) {
        co_await deny(env, ctx);
        co_return;
    }
    // Helpers may still refresh the status and open a card; the settings, the VK way menu and a
    // fix are closed to them.
    if ((kind == "vkway" || kind == "fix" || kind == "more") && only_helper(env, user)) {
        co_await helper_no(env, ctx);
        co_return;
    }
    if (kind == "again") {
        co_await cmd_status(env, ctx);
    } else if (kind == "more") {
        co_await cmd_settings(env, ctx);
    } else if (kind == "vkway") {
        if (env.card) {
            co_await env.card->vk_way_menu(ctx);
        } else {
            co_await reply(env, ctx, NOT_YET, plain());
        }
    } else if (kind == "card" && known_platform(platform)) {
        co_await platform_card(env, ctx, platform);
    } else if (kind == "fix" && known_platform(platform)) {
        co_await platform_fix(env, ctx, platform);
    }
}

awaitable<void> cmd_settings(Env& env, telegram::Context& ctx) {
    co_await reply(env, ctx, settings_text(env), html(settings_kb(env)));
}

}  // namespace lumar::bot
