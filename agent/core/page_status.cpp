#include "agent/core/page_status.hpp"

#include <future>

#include "agent/base/errors.hpp"
#include "agent/base/version.hpp"
#include "agent/bot/env.hpp"
#include "agent/bot/health.hpp"
#include "agent/core/settings.hpp"
#include "agent/telegram/route.hpp"
#include "agent/telegram/texts.hpp"

namespace lumar::core {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds STATUS_WAIT{5};
constexpr const char* SHARED_BOT_NAME = "@lumarhub_bot";

local::PageAnswer ctx_page_answer(app::PageNote note) { return {std::move(note.note), std::move(note.url)}; }

using CtxKeysPut = std::function<app::PageNote(const std::string&, const app::PageFields&)>;
using CtxConnect = std::function<app::PageNote(const std::string&)>;

std::function<local::PageAnswer(const std::string&, const std::map<std::string, std::string>&)> ctx_keys_put(CtxKeysPut put) {
    return [put](const std::string& kind, const std::map<std::string, std::string>& fields) {
        return ctx_page_answer(put(kind, fields));
    };
}

std::function<local::PageAnswer(const std::string&)> ctx_connect(CtxConnect connect) {
    return [connect](const std::string& name) { return ctx_page_answer(connect(name)); };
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
    if (bad) bot = (username.empty() ? "" : "@" + username + ": ") + "ключ недействителен — введите новый ниже";

    json out = {{"bot", bot}, {"bot_bad", bad}, {"paired", paired}, {"can_pair", ctx.agent && !paired},
                {"shared", !ctx.own_bot}, {"keys", !ctx.own_bot && paired}, {"version", VERSION}};
    if (ctx.key_malformed) {
        out["telegram"] = telegram::BAD_TOKEN_TEXT;
        out["telegram_ok"] = false;
    } else if (ctx.route) {
        auto described = ctx.route->describe();
        out["telegram"] = described.line;
        out["telegram_ok"] = described.state ? json(*described.state) : json();
    }
    std::string owner = bot::as_text(meta.value("owner", json()));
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
    if (ctx.agent) out["lock"] = ctx.agent->lock().state();
    return out;
}

json _settings_status(app::AgentContext& ctx) {
    auto done = std::make_shared<std::promise<json>>();
    auto answer = done->get_future();
    asio::post(ctx.loop, [&ctx, done] {
        try {
            done->set_value(status_now(ctx));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (answer.wait_for(STATUS_WAIT) != std::future_status::ready) throw Error("агент занят — обновите страницу");
    return answer.get();
}

local::PageContext _settings_ctx(app::AgentContext& ctx) {
    local::PageContext page;
    page.status = [&ctx] { return _settings_status(ctx); };
    if (ctx.pair_code) page.pair_code = ctx.pair_code;
    if (ctx.lock_recover) page.lock_recover = ctx.lock_recover;
    if (ctx.lock_reset) page.lock_reset = ctx.lock_reset;
    if (ctx.keys_put) page.keys_put = ctx_keys_put(ctx.keys_put);
    if (ctx.connect) page.connect = ctx_connect(ctx.connect);
    if (ctx.hold) page.hold = ctx.hold;
    return page;
}

}  // namespace lumar::core
