#include "agent/core/agent_main.hpp"

#include <thread>

#include "agent/base/async.hpp"
#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/base/version.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/page/page_port.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/people/pairing.hpp"
#include "agent/bot/plan/plan_switch.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/table.hpp"
#include "agent/bot/watch/announce.hpp"
#include "agent/bot/watch/morning.hpp"
#include "agent/bot/watch/watch.hpp"
#include "agent/bot/watch/watch_air.hpp"
#include "agent/bot/watch/watch_health.hpp"
#include "agent/bot/watch/watch_relay.hpp"
#include "agent/core/bot_run.hpp"
#include "agent/core/exit.hpp"
#include "agent/core/settings.hpp"
#include "agent/platforms/login_window.hpp"
#include "agent/relay/start_relay.hpp"
#include "agent/telegram/dispatcher.hpp"
#include "agent/telegram/poller.hpp"
#include "agent/telegram/route.hpp"
#include "agent/telegram/route_glue.hpp"
#include "agent/telegram/routed_session.hpp"

namespace lumar::core {

namespace {

constexpr std::chrono::seconds QUIET_STEP{3600};
constexpr std::chrono::milliseconds PAGE_DELAY{500};
constexpr const char* RECEIVER_STAND_IN = "lumar-receiver";

awaitable<void> wait_forever() {
    for (;;) co_await sleep_for(QUIET_STEP);
}

std::unique_ptr<Agent> build_agent(AgentContext* ctx) {
    AgentOptions options{.routes = ctx->routes};
    options.rutube.notify = [ctx](const std::string& text) {
        if (ctx->rutube_notify) ctx->rutube_notify(text);
    };
    return std::make_unique<Agent>(ctx->home, options);
}

// The media server to run: the setting, else an installed mediamtx, else the receiver
// stand-in built beside the agent (a development machine has no mediamtx package).
std::string media_server() {
    std::string wanted = mediamtx_program();
    if (!env("LUMAR_MEDIAMTX").empty() || relay::resolve_program(wanted)) return wanted;
    auto stand_in = exe_dir() / RECEIVER_STAND_IN;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(stand_in, ec)) return wanted;
    log::info(log::ROOT, "mediamtx не найден — принимаю поток встроенным приёмником {}", stand_in.string());
    return stand_in.string();
}

std::shared_ptr<relay::Relay> start_relay_now(AgentContext* ctx) {
    return relay::start_relay(
        {.agent_home = ctx->home, .mediamtx = media_server(), .ffmpeg = ffmpeg_program(), .cloud = ctx->cloud});
}

void close_login_window() { platforms::close_now(); }

void log_loop_end(const char* name, std::exception_ptr e) {
    if (e) log::failure(log::ROOT, fmt::format("фоновый цикл «{}» упал", name), e);
}

// A background loop for the life of the process; its failure is logged, never lost.
void start_loop(AgentContext& ctx, const char* name, awaitable<void> loop) {
    asio::co_spawn(ctx.loop, std::move(loop), [name](std::exception_ptr e) { log_loop_end(name, e); });
}

telegram::RouteOptions route_options(AgentContext& ctx, std::unique_ptr<bot::Env>& env, const std::string& key,
                                     bool shared) {
    telegram::RouteOptions options;
    options.token = key;
    options.server = ctx.server_url;
    options.override_text = tg_api();
    options.shared = shared;
    try {
        auto prefer = ctx.agent->vault().get_meta("tg_route");
        if (prefer.is_string()) options.prefer = prefer.get<std::string>();
    } catch (const std::exception&) {
        // Only a speed-up: without it the route tries the direct path first.
    }
    telegram::RouteHooks hooks{
        .remember_path = [&ctx](const std::string& path) { ctx.agent->vault().set_meta("tg_route", path); },
        .tray_notice = [&ctx](const std::string& text) {
            if (ctx.tray) ctx.tray->notice(text);
        },
        .refresh_tray = [&ctx] {
            if (ctx.tray) ctx.tray->refresh();
        },
        .open_settings_once = [&ctx] { _show_settings_once(ctx); },
        .check_refusal = [&env] {
            if (env) bot::gw_refused_start(*env);
        },
    };
    options.on_change = [hooks](telegram::Route& route, telegram::RouteEvent event) {
        telegram::on_route_change(route, event, hooks);
    };
    options.agent_key = [&ctx] { return ctx.agent_key(); };
    options.on_people_rev = [&env](const std::string& rev) -> std::shared_ptr<AsyncEvent> {
        return env ? bot::people_rev(*env, rev) : nullptr;
    };
    return options;
}

// Hooks made outside the start-up coroutine: GCC 12 frees a capturing lambda made
// inside a coroutine body twice once it is handed on.
std::function<nlohmann::json()> stored_routes(AgentContext& ctx) {
    return [&ctx] { return ctx.agent->vault().get_meta("routes"); };
}

// The program around the bot, as the bot asks for it.
class Host : public bot::HostPort {
public:
    explicit Host(AgentContext& ctx) : ctx_(ctx) {}
    void show_settings_once() override { _show_settings_once(ctx_); }

private:
    AgentContext& ctx_;
};

}  // namespace

void _open_settings(AgentContext& ctx) {
    if (ctx.cloud || !ctx.start_settings_page) return;
    try {
        // The address carries the page's secret: it goes to the browser, never to the log.
        ctx.open_address(ctx.start_settings_page());
        log::info(log::ROOT, "открываю страницу настройки");
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "страница настройки не открылась: {}", error_kind(e));
    }
}

void _show_settings_once(AgentContext& ctx) {
    if (ctx.cloud || ctx.page_shown.exchange(true)) return;
    std::thread([&ctx] {
        std::this_thread::sleep_for(PAGE_DELAY);
        _open_settings(ctx);
    }).detach();
}

awaitable<void> _wait_for_new_key(AgentContext& ctx, std::string state, std::string note) {
    _open_settings(ctx);
    co_await wait_forever();
}

awaitable<void> agent_main(AgentContext& ctx) {
    log::info(log::ROOT, "агент {} запущен, домашняя папка {}", VERSION, ctx.home.string());
    std::string key = bot_token();
    if (!key.empty() && !bot_key_well_formed(key)) {
        log::error(log::ROOT, "ключ бота в настройках не похож на ключ — жду новый");
        ctx.key_malformed = true;
        co_await _wait_for_new_key(ctx, "badkey", "");
        co_return;
    }
    bool shared = key.empty();
    ctx.own_bot = !shared;
    ctx.server_url = server_url();
    if (shared) key = shared_bot_token();
    log::remember_secret(key);

    // The agent: vault, phone lock, bound platforms. One that cannot be built ends the
    // process here; the launcher starts it again.
    ctx.routes = std::make_shared<platforms::Routes>(platforms::Routes::from_environment());
    auto build = std::bind(build_agent, &ctx);
    ctx.agent = co_await on_worker(ctx.workers, std::move(build));
    ctx.routes->load(stored_routes(ctx));
    if (std::string agent_key = ctx.agent_key(); !agent_key.empty()) {
        ctx.set_server(std::make_shared<server::ServerClient>(ctx.server_url, agent_key, server::SERVER_TIMEOUT, ctx.http));
    }
    // The login window closes before the relay stops: its debugging port must not outlive
    // the agent. A window a killed agent left open is closed in the background.
    add_exit_action("окно входа при выходе не закрылось: {}", close_login_window);
    asio::post(ctx.workers, std::bind(bot::rt_sweep, std::ref(ctx)));
    auto start = std::bind(start_relay_now, &ctx);
    ctx.relay = co_await on_worker(ctx.workers, std::move(start));
    if (ctx.relay) {
        add_exit_action("ретранслятор при выходе не остановился: {}", [relay = ctx.relay] { relay->stop(); });
        // While the phone lock is on, the relay's keys live under the lock, never in files.
        bot::lock_relay_sealed(ctx);
    }

    // The Telegram link: the route for this run, the bot object over it, the dispatcher
    // and what the handlers share. The route's hooks reach the handlers' state, which
    // needs the bot, which needs the route: the hooks find it through `env` once built.
    std::unique_ptr<bot::Env> env;
    telegram::Route route(ctx.loop.get_executor(), &ctx.workers, net::Client(), route_options(ctx, env, key, shared));
    telegram::RoutedSession session(route, ctx.workers, ctx.long_workers);
    telegram::Bot bot_object(session);
    telegram::Dispatcher dispatcher(ctx.loop.get_executor(), bot_object);
    env = std::make_unique<bot::Env>(ctx, bot_object, dispatcher.conversations());
    ctx.route = &route;
    ctx.bot = &bot_object;
    ctx.env = env.get();
    env->program_dir = program_dir();
    bot_object.add_middleware(bot::fresh_keyboard(*env));
    _wire_rutube_alerts(*env);
    // Every port, in one place. The rooms set their own for the rooms below them; no tray
    // and no updater exist in this build, and the cloud host's mark is not built yet.
    Host host(ctx);
    env->host = &host;
    OwnerLine owner_line(*env);
    ctx.owner_line = &owner_line;
    bot::PageBridge page_bridge(*env);
    ctx.page = &page_bridge;
    bot::Rooms rooms(dispatcher, *env);
    bot::Watch watch(*env);
    env->watch = &watch;
    watch.exit_agent = core::_exit_agent;
    bot::wire_relay(watch);
    bot::wire_health(watch);
    telegram::Poller poller(ctx.loop.get_executor(), bot_object, dispatcher);

    // The background loops, for the life of the process, in their fixed order.
    start_loop(ctx, "чек-ин", bot::checkin_loop(*env));
    start_loop(ctx, "обход площадок", bot::health_loop(watch));
    start_loop(ctx, "сторож раздачи", bot::pusher_loop(watch));
    start_loop(ctx, "утренний осмотр", bot::morning_loop(watch));
    start_loop(ctx, "замок", bot::lock_loop(*env));
    start_loop(ctx, "оповещения", bot::announce_loop(watch));
    start_loop(ctx, "снимок эфира", bot::air_loop(watch));
    // Later subsystems add theirs here: the latest-version watcher (before the route
    // watch), then after the plan the sermon pipeline and the tray.
    start_loop(ctx, "путь до Телеграма", route.watch());
    if (ctx.relay) ctx.relay->set_before_live(bot::plan_before_live(*env));
    start_loop(ctx, "план эфиров", bot::plan_loop(*env));

    if (shared) {
        co_await _shared_run(*env, poller);
    } else {
        co_await own_run(*env, poller);
    }
}

}  // namespace lumar::core
