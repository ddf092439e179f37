#include "agent/core/agent_main.hpp"

#include <boost/asio/this_coro.hpp>

#include <thread>

#include "agent/base/async.hpp"
#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/core/settings.hpp"

namespace lumar::core {

namespace {

constexpr std::chrono::seconds QUIET_STEP{3600};
constexpr std::chrono::milliseconds PAGE_DELAY{500};

awaitable<void> wait_forever() {
    for (;;) co_await sleep_for(QUIET_STEP);
}

}  // namespace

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

    if (shared) {
        log::info(log::ROOT, "ключа агента нет: жду код привязки на странице настройки");
        _show_settings_once(ctx);
    }
    co_await wait_forever();
}

}  // namespace lumar::core
