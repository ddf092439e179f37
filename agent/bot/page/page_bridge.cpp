#include "agent/bot/page/page_bridge.hpp"

#include <functional>
#include <future>
#include <memory>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/base/on_loop.hpp"
#include "agent/bot/connect/page_words.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/connect/rt_texts.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/page/page_texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/os/login_browser.hpp"
#include "agent/platforms/platform.hpp"

namespace lumar::bot {

namespace {

using PageWork = std::function<awaitable<PageReply>()>;

// Runs the work on the event loop and waits for it on the page's thread. A wait that runs
// out leaves the work going: it reports to the chat, the page hears the fixed failure.
PageReply run_for_page(Env& env, PageWork work, std::chrono::seconds limit) {
    auto answer = start_on_loop(env.ctx.loop, std::move(work));
    if (answer.wait_for(limit) != std::future_status::ready) throw Error("page wait ran out");
    return answer.get();
}

void ready_for_page(Env& env, bool shared_only) {
    if (env.ctx.loop.stopped() || !env.ctx.agent) throw UserError(KEYS_NOT_PAIRED);
    if (shared_only && !env.ctx.shared_mode()) throw UserError(KEYS_NOT_PAIRED);
}

// What the page's own sign-in waits on: filled on the event loop by the sign-in's hooks.
struct SigninWait {
    explicit SigninWait(asio::any_io_executor ex) : done(std::move(ex)) {}
    AsyncEvent done;
    std::string address{};
    std::string said{};
};

PageSignin signin_hooks(std::shared_ptr<SigninWait> wait) {
    PageSignin hooks;
    hooks.address = [wait](const std::string& address) {
        wait->address = address;
        wait->done.set();
    };
    hooks.said = [wait](const std::string& text) { wait->said = without_tags(text); };
    // May come from whichever thread lets the sign-in go last; the event is any-thread.
    hooks.ended = [wait] { wait->done.set(); };
    return hooks;
}

// Only the kind of failure: a foreign error's text might hold login values.
void log_page_signin(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& failure) {
        log::warning(log::ROOT, "вход в Google со страницы споткнулся: {}", error_kind(failure));
    }
}

// The dialog the page's sign-in uses: the store's own slot for the page, which never moves,
// so an input the sign-in opens never points at a conversation that is gone.
telegram::Conversation& page_dialog(Env& env) {
    auto& dialog = env.conversations.at(0, 0);
    dialog.clear();
    return dialog;
}

awaitable<PageReply> connect_rutube(Env& env, std::int64_t chat, std::int64_t user) {
    if (rt_login_running(env)) co_return PageReply{PAGE_RT_ALREADY};
    auto browser = co_await on_worker(env.ctx.workers, os::find_login_browser);
    if (!browser) throw UserError(PAGE_RT_NO_BROWSER);
    // Someone may have pressed the bot's button while the browser was looked up.
    if (rt_login_running(env)) co_return PageReply{PAGE_RT_ALREADY};
    co_await rt_login_start(env, chat, user);
    co_return PageReply{PAGE_RT_OPENED};
}

awaitable<PageReply> connect_youtube(Env& env, std::int64_t chat, std::int64_t user) {
    auto check = std::bind(yt_app_ready, std::ref(env.ctx));
    if (!co_await on_worker(env.ctx.workers, std::move(check))) throw UserError(PAGE_YT_NEED_FILE);
    // A second sign-in would stop the first: the person gets the running one again.
    if (std::string running = yt_login_address(); !running.empty()) {
        auto open = std::bind(open_browser, &env.ctx, running);
        co_await on_worker(env.ctx.workers, std::move(open));
        co_return PageReply{PAGE_YT_OPENED, running};
    }
    auto started = co_await yt_login_from_page(env, chat, user);
    if (started.address.empty()) throw UserError(started.said.empty() ? std::string(PAGE_YT_FAILED) : started.said);
    co_return PageReply{PAGE_YT_OPENED, started.address};
}

}  // namespace

PageReply connect_from_page(Env& env, const std::string& name) {
    ready_for_page(env, true);
    PageWork work = std::bind(connect_apply, std::ref(env), name);
    return run_for_page(env, std::move(work), PAGE_CONNECT_WAIT);
}

PageReply keys_from_page(Env& env, const std::string& kind, const PageFields& fields) {
    ready_for_page(env, kind != IMAGE_KEY_KIND);
    PageWork work = std::bind(keys_apply, std::ref(env), kind, fields);
    return run_for_page(env, std::move(work), PAGE_KEYS_WAIT);
}

awaitable<PageReply> connect_apply(Env& env, std::string name) {
    if (locked(env)) throw UserError(LOCK_KEYS_NO);
    // The work's chat messages go to the owner's chat; without one nothing is sent.
    std::int64_t chat = owner_chat(env).value_or(0);
    std::int64_t user = owner_id(env).value_or(0);
    if (name == platforms::RUTUBE) co_return co_await connect_rutube(env, chat, user);
    if (name == platforms::YOUTUBE) co_return co_await connect_youtube(env, chat, user);
    throw UserError(CONNECT_NOT_HERE);
}

awaitable<PageSigninStart> yt_login_from_page(Env& env, std::int64_t chat, std::int64_t user) {
    auto wait = std::make_shared<SigninWait>(env.ctx.loop.get_executor());
    PageSignin hooks = signin_hooks(wait);
    auto& dialog = page_dialog(env);
    asio::co_spawn(env.ctx.loop, youtube_start(env, chat, user, dialog, std::move(hooks)), log_page_signin);
    auto waiting = wait->done.wait();
    std::chrono::steady_clock::duration limit = PAGE_YT_WAIT;
    co_await with_timeout(std::move(waiting), limit);
    PageSigninStart out{.address = wait->address, .said = wait->said};
    if (!out.address.empty()) {
        auto open = std::bind(open_browser, &env.ctx, out.address);
        co_await on_worker(env.ctx.workers, std::move(open));
    }
    co_return out;
}

void open_browser(app::AgentContext* ctx, std::string address) {
    try {
        ctx->open_address(address);
    } catch (const std::exception& e) {
        // The page shows the address as a link as well.
        log::warning(log::ROOT, "браузер не открылся: {}", error_kind(e));
    }
}

}  // namespace lumar::bot
