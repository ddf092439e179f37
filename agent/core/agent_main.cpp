#include "agent/core/agent_main.hpp"

#include <boost/asio/this_coro.hpp>

#include <thread>

#include "agent/base/async.hpp"
#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/core/exit.hpp"
#include "agent/core/settings.hpp"
#include "agent/relay/start_relay.hpp"

namespace lumar::core {

namespace {

constexpr std::chrono::seconds QUIET_STEP{3600};
constexpr std::chrono::milliseconds PAGE_DELAY{500};

awaitable<void> wait_forever() {
    for (;;) co_await sleep_for(QUIET_STEP);
}

}  // namespace

std::string _agent_key(AgentContext& ctx) {
    if (!ctx.agent) return "";
    try {
        auto key = ctx.agent->vault().get_meta("agent_key");
        return key.is_string() ? key.get<std::string>() : "";
    } catch (const std::exception&) {
        return "";
    }
}

void _open_settings(AgentContext& ctx) {
    if (ctx.cloud) return;
    log::info(log::ROOT, "открываю страницу настройки");
    if (!ctx.start_settings_page) return;
    try {
        ctx.open_address(ctx.start_settings_page());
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
    log::info(log::ROOT, "агент {} запущен, домашняя папка {}", LUMAR_VERSION, ctx.home.string());
    std::string key = bot_token();
    if (!key.empty() && !bot_key_well_formed(key)) {
        log::error(log::ROOT, "ключ бота в настройках не похож на ключ — жду новый");
        ctx.key_malformed = true;
        co_await _wait_for_new_key(ctx, "badkey", "");
        co_return;
    }
    bool shared = key.empty();
    if (shared) key = shared_bot_token();
    log::remember_secret(key);

    ctx.routes = std::make_shared<platforms::Routes>(platforms::Routes::from_environment());
    // A vault that cannot be opened ends the process here; the launcher starts it again.
    ctx.agent = co_await on_worker(ctx.workers, [&ctx] {
        return std::make_unique<Agent>(ctx.home, AgentOptions{.routes = ctx.routes});
    });
    ctx.routes->load([&ctx] { return ctx.agent->vault().get_meta("routes"); });
    if (std::string agent_key = _agent_key(ctx); !agent_key.empty()) {
        ctx.server = std::make_unique<server::ServerClient>(server_url(), agent_key);
    }
    ctx.relay = co_await on_worker(ctx.workers, [&ctx] {
        return relay::start_relay({.agent_home = ctx.home,
                                   .mediamtx = mediamtx_program(),
                                   .ffmpeg = ffmpeg_program(),
                                   .cloud = ctx.cloud});
    });
    if (ctx.relay) {
        add_exit_action("ретранслятор при выходе не остановился: {}", [relay = ctx.relay] { relay->stop(); });
    }

    if (shared && _agent_key(ctx).empty()) {
        log::info(log::ROOT, "ключа агента нет: жду код привязки на странице настройки");
        _show_settings_once(ctx);
    }
    co_await wait_forever();
}

}  // namespace lumar::core
