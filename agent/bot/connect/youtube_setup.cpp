/*
 * Signs YouTube in through Google. youtube_start reads the Google project file, starts a sign-in
 * and posts its address. Then either a catcher waits on its own threads for Google's redirect to
 * the local port, or, on a cloud host, the flow waits for the person to paste the redirected
 * address through a sealed page. One process-wide SigninState, guarded by its mutex, holds the
 * newest attempt's number, stop flag, address and sign-in, so an older catcher is told to stop and
 * only the newest attempt's answer is exchanged. A code from the catcher, a chat message or the
 * sealed page is exchanged for a token and ends in youtube_save, which stores the token and moves
 * on to choosing a stream.
 */
#include "agent/bot/connect/youtube_setup.hpp"

#include <spdlog/fmt/fmt.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/connect/page_words.hpp"
#include "agent/bot/connect/setup_store.hpp"
#include "agent/bot/connect/youtube_stream.hpp"
#include "agent/bot/connect/youtube_texts.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/net/oauth_catcher.hpp"
#include "agent/platforms/google_signin.hpp"
#include "agent/secrets/crypto.hpp"

namespace lumar::bot {

namespace {

namespace fs = std::filesystem;
using platforms::SignIn;

// GOOGLE_APP_KIND and YT_URL_KIND are sealed-page kinds registered in install_youtube.
// FLOW_PENDING is a meta flag that is true while a sign-in waits and false once a token is saved.
constexpr const char* GOOGLE_APP_KIND = "google_app";
constexpr const char* YT_URL_KIND = "yt_url";
constexpr const char* FLOW_PENDING = "yt_flow_pending";
// NO_TOKEN_MAX and BAD_CODE_MAX cap, through utf8::cut, how much of Google's reason is quoted in
// the chat.
constexpr std::size_t NO_TOKEN_MAX = 140;
constexpr std::size_t BAD_CODE_MAX = 120;

// number stays 0 until remember_attempt assigns one. stop is created only for the local catcher; a
// cloud attempt keeps it null.
struct Attempt {
    int number = 0;
    SignIn signin{};
    std::shared_ptr<std::atomic<bool>> stop{};
};

// The one sign-in of the process; the settings page reads it from its own thread.
struct SigninState {
    // Guards every field below; every reader and writer in this file takes it.
    std::mutex mutex;
    // attempts only grows, so attempt numbers run 1, 2, 3 and an older number never matches again.
    int attempts = 0;
    // stop belongs to the catcher that is listening now. It is reset when that catcher ends and is
    // null during a cloud wait, which is what makes yt_login_running and yt_login_address report
    // nothing then.
    std::shared_ptr<std::atomic<bool>> stop;
    std::string address;
    // flow is the newest attempt, kept so a pasted answer can be checked against it; forget_flow
    // drops it once a token is saved.
    std::optional<Attempt> flow;
};

// The page's hooks of one sign-in; the end is told when the last holder lets go, so a
// sign-in that stops anywhere, a failure included, always reaches the page.
struct PageHooks {
    explicit PageHooks(PageSignin hooks) : hooks(std::move(hooks)) {}
    // The shared pointer is held by catch_and_finish and by any address post still queued, so
    // ended runs once, after the last of them lets go.
    ~PageHooks() {
        if (hooks.ended) hooks.ended();
    }
    PageHooks(const PageHooks&) = delete;
    PageHooks& operator=(const PageHooks&) = delete;
    PageSignin hooks;
};
using PagePtr = std::shared_ptr<PageHooks>;

// A function-local static, built on first use, and never destroyed.
SigninState& signin_state() {
    static SigninState state;
    return state;
}

// The catcher waits up to ten minutes: it gets threads of its own so that it never holds
// one the bot's short or long work needs. Never destroyed, so that leaving the program
// does not wait for a catcher that is still listening.
asio::thread_pool& catcher_threads() {
    // Two threads, so a new catcher can start while an older one that was told to stop has not yet
    // returned.
    static auto* pool = new asio::thread_pool(2);
    return *pool;
}

// For messages that carry the sign-in address, which is put through html_escape before sending;
// previews are off.
telegram::SendOptions yt_link_options() {
    return {.parse_mode = telegram::ParseMode::html, .no_preview = true};
}

// Google is told to send the browser back to localhost on YT_PORT, the port that run_catcher
// listens on.
std::string redirect_address() { return "http://localhost:" + std::to_string(YT_PORT) + "/"; }

// With the lock on, the file comes from the lock's own store. Otherwise it comes from the home
// folder, and a file whose size cannot be read, or that is larger than GOOGLE_APP_MAX, gives
// nullopt.
std::optional<std::string> read_project_file(app::Agent* agent, fs::path home) {
    if (agent->lock().on()) return agent->lock().file_get(YT_SECRET);
    fs::path file = home / YT_SECRET;
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (error || size > platforms::GOOGLE_APP_MAX) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

// With the lock on, the bytes pass through utf8::repair before file_put; otherwise they go to a
// private file. Either way, the local copy is wiped afterwards.
void save_project_file(app::Agent* agent, fs::path home, std::string bytes) {
    if (agent->lock().on()) {
        agent->lock().file_put(YT_SECRET, utf8::repair(bytes));
    } else {
        files::write_private(home / YT_SECRET, bytes);
    }
    secrets::wipe_string(bytes);
}

// The raw file is wiped as soon as read_app has parsed it, so only the parsed app is kept.
std::optional<platforms::GoogleApp> usable_app(app::Agent* agent, fs::path home) {
    auto bytes = read_project_file(agent, std::move(home));
    if (!bytes) return std::nullopt;
    auto app = platforms::read_app(*bytes);
    secrets::wipe_string(*bytes);
    return app;
}

// An empty state never matches, whatever was expected.
bool state_matches(const std::string& expected, const std::string& got) {
    return !got.empty() && secrets::equal_bytes(expected, got);
}

// Called on the catcher's thread: the page gets the address on the loop.
void hand_address(asio::io_context* loop, PagePtr page, std::string address) {
    // The posted lambda holds its own copy of page, so the hooks outlive the catcher's thread
    // until the loop runs the lambda.
    asio::post(*loop, [page, address] {
        if (page->hooks.address) page->hooks.address(address);
    });
}

// Listens on YT_PORT for up to YT_WAIT, gives up once *stop turns true, and accepts only a
// redirect whose state equals the attempt's. bound, when given, is the catcher's hook for its
// bound moment; here it hands the address to the page.
net::Caught run_catcher(std::shared_ptr<std::atomic<bool>> stop, std::string expected, std::function<void()> bound) {
    net::CatchOptions options{.port = YT_PORT, .wait = YT_WAIT};
    options.bound = std::move(bound);
    auto check = std::bind(state_matches, std::cref(expected), std::placeholders::_1);
    return net::catch_redirect(options, *stop, check);
}

// The token, or the words for the person (Google's own reason, never the request) and
// the failure's type for the log.
struct Exchanged {
    // token is set on success. refused is true only for SigninRefused, and then reason is Google's
    // own text. For any other failure, reason is YT_NO_LINK.
    std::optional<json> token;
    std::string reason;
    std::string failure;
    bool refused = false;
};

Exchanged exchange(const net::Client* http, SignIn signin, std::string code, WallTime now) {
    try {
        return {.token = platforms::exchange_code(*http, signin, code, now)};
    } catch (const platforms::SigninRefused& e) {
        return {.reason = e.what(), .failure = error_kind(e), .refused = true};
    } catch (const std::exception& e) {
        return {.reason = YT_NO_LINK, .failure = error_kind(e)};
    }
}

// The chat's ways tell Google's refusal in Google's words; a failure to ask is logged.
awaitable<Exchanged> exchange_on_worker(Env& env, SignIn signin, std::string code) {
    // The wall time is read on the loop before the call moves to a worker. Only failures to ask
    // are logged; Google's refusals are told in the chat instead.
    auto call = std::bind(exchange, &env.ctx.http, std::move(signin), std::move(code), env.clock->wall());
    Exchanged got = co_await on_worker(env.ctx.workers, std::move(call));
    if (!got.token && !got.refused) log::warning(log::ROOT, "код Google не обменян: {}", got.failure);
    co_return got;
}

// Every chat text of a sign-in started from the page is also the page's to see.
awaitable<bool> tell(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options, const PagePtr& page) {
    // The page sees the text before the send is tried, whether or not the send then succeeds.
    if (page && page->hooks.said) page->hooks.said(text);
    co_return co_await say(env, chat, std::move(text), std::move(options));
}

// Maps the catcher's error to page words. "busy", "timeout" and "access_denied" each have their
// own words, and any other error gets PAGE_YT_REFUSED. The timeout text is given YT_WAIT in whole
// minutes, for example 10 for a ten-minute wait.
std::string page_words_for(const std::string& error) {
    long minutes = std::chrono::duration_cast<std::chrono::minutes>(YT_WAIT).count();
    if (error == "busy") return PAGE_YT_BUSY;
    if (error == "timeout") return fmt::format(fmt::runtime(PAGE_YT_TIMEOUT), minutes);
    return error == "access_denied" ? PAGE_YT_DENIED : PAGE_YT_REFUSED;
}

// The chat wording follows the same split, with shared-mode variants. Every other error gets
// YT_NOT_GIVEN, which is filled with the cancelled words for "access_denied" and with an empty
// string otherwise.
std::string caught_words(const std::string& error, bool shared) {
    long minutes = std::chrono::duration_cast<std::chrono::minutes>(YT_WAIT).count();
    if (error == "busy") return shared ? YT_BUSY_SHARED : YT_BUSY;
    if (error == "timeout") return fmt::format(fmt::runtime(shared ? YT_TIMEOUT_SHARED : YT_TIMEOUT), minutes);
    return fmt::format(fmt::runtime(YT_NOT_GIVEN), error == "access_denied" ? YT_CANCELLED_WORDS : "");
}

// Makes the attempt the process's one sign-in: the older catcher is told to stop before
// this one may start its own.
void remember_attempt(Attempt& attempt, const std::string& address) {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    // The older catcher's stop is set under the same hold that installs the new one, so two
    // catchers are never both current.
    if (state.stop) *state.stop = true;
    attempt.number = ++state.attempts;
    state.stop = attempt.stop;
    state.address = address;
    state.flow = attempt;
}

// Returned as a copy, so callers use it outside the lock.
std::optional<Attempt> remembered_flow() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    return state.flow;
}

void forget_flow() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    state.flow.reset();
}

// Locked, or without an agent, the token is dropped, the dialog is cleared and the asker is
// refused. Otherwise the token is stored with no live proof, and FLOW_PENDING turns false first,
// so a catcher that returns later says nothing. Then come the health word, the page's YouTube line
// cleared, the listening stopped and the flow forgotten. The dialog is cleared only if it still
// waits for a code, and the message lists the bound platforms before the stream is picked.
awaitable<void> youtube_save(Env& env, std::int64_t chat, std::int64_t user, json token) {
    auto& conversation = env.conversations.at(chat, user);
    if (locked(env) || !env.ctx.agent) {
        conversation.clear();
        co_await lock_refuse(env, chat, user);
        co_return;
    }
    json fields = {{"token", std::move(token)}};
    co_await store_merged(env, platforms::YOUTUBE, std::move(fields));
    json pending = false;
    co_await set_meta(env, FLOW_PENDING, std::move(pending));
    std::string live = "ok";
    co_await mark_live(env, platforms::YOUTUBE, std::move(live));
    page_said(env, platforms::YOUTUBE, "");
    yt_stop_listening();
    forget_flow();
    if (state_of(conversation) == State::setup_yt_code) conversation.clear();
    co_await push_state(env);
    std::string text = fmt::format(fmt::runtime(YT_CONNECTED), bound_titles(env));
    auto options = plain();
    co_await say(env, chat, std::move(text), options);
    co_await yt_pick_stream(env, chat);
}

// Waits for Google's answer in the background, so that the person's next messages (a
// pasted address) are not held up behind it.
awaitable<void> catch_and_finish(Env& env, std::int64_t chat, std::int64_t user, Attempt attempt, PagePtr page) {
    std::function<void()> bound;
    // Only a page sign-in gets the address hook; a chat-only sign-in passes an empty function.
    if (page) bound = std::bind(hand_address, &env.ctx.loop, page, attempt.signin.address());
    auto wait = std::bind(run_catcher, attempt.stop, attempt.signin.state, std::move(bound));
    // Runs on the catcher's own pool, not on env.ctx.workers.
    net::Caught caught = co_await on_worker(catcher_threads(), std::move(wait));
    bool current = false;
    {
        auto& state = signin_state();
        std::lock_guard hold(state.mutex);
        // This attempt's stop leaves the state only if no newer attempt has replaced it, and
        // current stays true only while no later remember_attempt has run.
        if (state.stop == attempt.stop) state.stop.reset();
        current = state.attempts == attempt.number;
    }
    // A newer sign-in, a stop, or a token already saved from a pasted address: nothing to say.
    if (!current || *attempt.stop || meta(env, FLOW_PENDING) != json(true)) co_return;
    // A catcher error reaches both the page and the chat, each in its own words.
    if (!caught.error.empty()) {
        page_said(env, platforms::YOUTUBE, page_words_for(caught.error));
        auto words = caught_words(caught.error, env.ctx.shared_mode());
        auto options = plain();
        co_await tell(env, chat, std::move(words), std::move(options), page);
        co_return;
    }
    // The exchange uses this attempt's own sign-in, so the code is matched with the state that was
    // checked.
    auto got = co_await exchange_on_worker(env, attempt.signin, std::move(caught.code));
    if (!got.token) {
        page_said(env, platforms::YOUTUBE, PAGE_YT_NO_TOKEN);
        // Google's reason is cut to NO_TOKEN_MAX by utf8::cut before it is quoted.
        auto words = fmt::format(fmt::runtime(YT_NO_TOKEN), utf8::cut(got.reason, NO_TOKEN_MAX));
        auto options = plain();
        co_await tell(env, chat, std::move(words), std::move(options), page);
        co_return;
    }
    co_await youtube_save(env, chat, user, std::move(*got.token));
}

// Completion handler for the detached catch_and_finish: an escaped exception is only logged by its
// kind.
void log_catch_end(std::exception_ptr e) {
    if (e) log::warning(log::ROOT, "вход в Google споткнулся: {}", error_kind(e));
}

// Gives the flow only while it is still the newest; a later sign-in makes an older number find
// nothing.
std::optional<Attempt> current_flow(int number) {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    if (!state.flow || state.flow->number != number) return std::nullopt;
    return state.flow;
}

awaitable<std::optional<std::string>> download_document(Env& env, telegram::Context& ctx) {
    try {
        auto file = co_await env.bot.get_file(ctx.message->document->file_id);
        co_return co_await env.bot.download(file);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "файл Google не скачался: {}", error_kind(e));
    }
    co_return std::nullopt;
}

// Stores a checked project file; false when the disk or the lock refused.
awaitable<bool> store_project_file(Env& env, std::string bytes) {
    try {
        auto save = std::bind(save_project_file, env.ctx.agent.get(), env.ctx.home, std::move(bytes));
        co_await on_worker(env.ctx.workers, std::move(save));
        co_return true;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "файл Google не сохранил: {}", error_kind(e));
    }
    co_return false;
}

// A web-type project gets its own words, in a shared or own-bot variant; every other problem gets
// YT_APP_BAD.
const char* problem_words(platforms::AppProblem problem, bool shared) {
    if (problem == platforms::AppProblem::web) return shared ? YT_APP_WEB_SHARED : YT_APP_WEB;
    return YT_APP_BAD;
}

// The first non-empty string field with no problem wins. last keeps the problem of the last field
// checked, and stays bad when no field had a value. Example: fields {"a":"", "b": a web-type file}
// leave last as web, and the page reopens with YT_APP_WEB_SHARED.
awaitable<void> seal_google_app(Env& env, SealValues values) {
    std::int64_t user = owner_id(env).value_or(0);
    platforms::AppProblem last = platforms::AppProblem::bad;
    std::optional<std::string> good;
    for (const auto& [name, value] : values.fields.items()) {
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) continue;
        const auto& bytes = value.get_ref<const std::string&>();
        last = platforms::app_problem(bytes);
        if (last == platforms::AppProblem::none) {
            good = bytes;
            break;
        }
    }
    if (!good) {
        co_await seal_ask(env, values.chat, GOOGLE_APP_KIND, values.conversation, problem_words(last, true));
        co_return;
    }
    if (!co_await store_project_file(env, std::move(*good))) {
        auto options = plain();
        co_await say(env, values.chat, YT_APP_NO_LOAD, options);
        co_return;
    }
    auto options = plain();
    co_await say(env, values.chat, env.ctx.cloud ? YT_APP_OK_CLOUD : YT_APP_OK, options);
    // A page with no conversation falls back to the owner's conversation in this chat.
    auto& conversation = values.conversation ? *values.conversation : env.conversations.at(values.chat, user);
    co_await youtube_start(env, values.chat, user, conversation);
}

// The service's host: Google sends the browser back to the person's own computer, which
// is not this one, so the person brings the address from the browser's bar through the
// sealed page. The flow waits in memory; a restart forgets it.
awaitable<void> yt_cloud_link(Env& env, std::int64_t chat, telegram::Conversation& conversation, Attempt attempt,
                              std::string address) {
    // A cloud attempt has no stop flag, so no catcher starts and yt_login_running stays false. The
    // flow waits in SigninState for yt_url_in.
    remember_attempt(attempt, address);
    set_state(conversation, State::setup_yt_code);
    json data = {{"yt_flow", attempt.number}};
    conversation.set_data(std::move(data));
    std::string text = std::string(YT_LINK_CLOUD) + "\n\n" + html_escape(address);
    auto options = yt_link_options();
    co_await say(env, chat, std::move(text), options);
    // The sealed page opens with an empty prompt; the message above has already explained it.
    co_await seal_ask(env, chat, YT_URL_KIND, &conversation, "");
}

// A missing or non-string field gives an empty string.
std::string yt_field_text(const json& fields, const char* name) {
    auto it = fields.find(name);
    return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The address from the sealed page: only the current sign-in's own answer is exchanged.
awaitable<void> yt_url_in(Env& env, SealValues values) {
    std::int64_t user = owner_id(env).value_or(0);
    std::string address = yt_field_text(values.fields, YT_URL_KIND);
    // The yt_url field is read first, and the generic "value" field only when that is empty.
    if (address.empty()) address = yt_field_text(values.fields, "value");
    // Only a whole address: a bare code carries no state to prove which sign-in it answers.
    auto pasted = platforms::read_pasted(address);
    secrets::wipe_string(address);
    if (!pasted.from_address) {
        // The page reopens so the person can paste the whole address again.
        auto again = plain(seal_open_kb(YT_URL_KIND, true));
        co_await say(env, values.chat, YT_BAD_URL, again);
        co_return;
    }
    auto flow = remembered_flow();
    // No flow (restarted meanwhile) or the answer to another sign-in (an old tab, or a
    // forged address): either way this address cannot finish the one that waits.
    if (!flow || !platforms::answers(pasted, flow->signin)) {
        auto options = plain();
        co_await say(env, values.chat, YT_NO_FLOW, options);
        co_return;
    }
    auto call = std::bind(exchange, &env.ctx.http, flow->signin, std::move(pasted.code), env.clock->wall());
    Exchanged got = co_await on_worker(env.ctx.workers, std::move(call));
    // A failed exchange keeps the flow, so another paste of a fresh answer can still finish it.
    if (!got.token) {
        log::warning(log::ROOT, "Google не принял код: {}", got.failure);
        auto options = plain();
        co_await say(env, values.chat, YT_TIMEOUT_CLOUD, options);
        co_return;
    }
    forget_flow();
    co_await youtube_save(env, values.chat, user, std::move(*got.token));
}

}  // namespace

// True only while a local catcher's stop exists and is not set; a cloud wait never counts.
bool yt_login_running() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    return state.stop && !*state.stop;
}

// A locked store, or any exception while reading, counts as not ready.
bool yt_app_ready(app::AgentContext& ctx) {
    try {
        if (!ctx.agent || ctx.agent->lock().locked()) return false;
        return usable_app(ctx.agent.get(), ctx.home).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

awaitable<bool> yt_app_store(Env& env, std::string bytes) { co_return co_await store_project_file(env, std::move(bytes)); }

// The address is given only while a catcher listens; otherwise an empty string.
std::string yt_login_address() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    return state.stop && !*state.stop ? state.address : std::string();
}

// Only raises the flag. The catcher returns on its own, and catch_and_finish resets state.stop;
// the remembered flow stays.
void yt_stop_listening() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    if (state.stop) *state.stop = true;
}

awaitable<void> youtube_start(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation) {
    PageSignin none;
    co_await youtube_start(env, chat, user, conversation, std::move(none));
}

awaitable<void> youtube_start(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation,
                              PageSignin hooks) {
    PagePtr page;
    // Hooks are wrapped only when at least one is set; otherwise page stays null and tell only
    // sends to the chat.
    if (hooks.address || hooks.said || hooks.ended) page = std::make_shared<PageHooks>(std::move(hooks));
    bool shared = env.ctx.shared_mode();
    auto read = std::bind(usable_app, env.ctx.agent.get(), env.ctx.home);
    auto app = co_await on_worker(env.ctx.workers, std::move(read));
    // Without a usable project file, the dialog waits for one with empty data. Shared mode asks
    // through a sealed page and also shows its help on the page. Own-bot mode sends HTML help and
    // takes the file in youtube_app_file.
    if (!app) {
        set_state(conversation, State::setup_yt_app);
        conversation.set_data(json::object());
        if (shared) {
            if (page && page->hooks.said) page->hooks.said(YT_APP_HELP_SHARED);
            co_await seal_ask(env, chat, GOOGLE_APP_KIND, &conversation, YT_APP_HELP_SHARED);
        } else {
            auto options = yt_link_options();
            co_await say(env, chat, YT_APP_HELP, options);
        }
        co_return;
    }
    Attempt attempt{.signin = platforms::new_signin(std::move(*app), redirect_address())};
    std::string address = attempt.signin.address();
    json pending = true;
    // Set before the paths split, so the cloud flow and the local catcher both start pending.
    co_await set_meta(env, FLOW_PENDING, std::move(pending));
    if (env.ctx.cloud) {
        co_await yt_cloud_link(env, chat, conversation, std::move(attempt), std::move(address));
        co_return;
    }
    // The fresh flag is made before remember_attempt, which stops the older catcher and records
    // this one.
    attempt.stop = std::make_shared<std::atomic<bool>>(false);
    remember_attempt(attempt, address);
    set_state(conversation, State::setup_yt_code);
    json data = {{"yt_flow", attempt.number}};
    conversation.set_data(std::move(data));
    page_said(env, platforms::YOUTUBE, "");
    std::string text = std::string(shared ? YT_LINK_SHARED : SETUP_HELP_YOUTUBE) + "\n\n" + html_escape(address);
    auto options = yt_link_options();
    co_await tell(env, chat, std::move(text), std::move(options), page);
    // Spawned detached on the loop, so youtube_start returns at once and the person's next
    // messages are not held up; page moves into the coroutine.
    asio::co_spawn(env.ctx.loop, catch_and_finish(env, chat, user, std::move(attempt), std::move(page)), log_catch_end);
}

awaitable<void> youtube_app_file(Env& env, telegram::Context& ctx) {
    bool shared = env.ctx.shared_mode();
    // Shared mode never takes the file from the chat; it sends the person to the sealed page
    // instead.
    if (shared) {
        co_await seal_ask(env, ctx.chat_id(), GOOGLE_APP_KIND, &ctx.conversation, YT_APP_WAIT_SHARED);
        co_return;
    }
    std::optional<std::string> bytes;
    if (ctx.message->document) {
        // An oversized document is refused from its stated size, before anything is downloaded.
        if (ctx.message->document->file_size > static_cast<std::int64_t>(platforms::GOOGLE_APP_MAX)) {
            auto options = plain();
            co_await reply(env, ctx, YT_APP_BAD, options);
            co_return;
        }
        bytes = co_await download_document(env, ctx);
        if (!bytes) {
            auto options = plain();
            co_await reply(env, ctx, YT_APP_NO_LOAD, options);
            co_return;
        }
    } else if (ctx.message->text.rfind("{", 0) == 0) {
        bytes = ctx.message->text;
    } else {
        auto options = plain();
        co_await reply(env, ctx, YT_APP_WAIT, options);
        co_return;
    }
    // The message is deleted before the bytes are checked, so the file does not stay in the chat
    // even when it is refused.
    co_await delete_quietly(env, ctx);
    if (auto problem = platforms::app_problem(*bytes); problem != platforms::AppProblem::none) {
        auto options = plain();
        co_await reply(env, ctx, problem_words(problem, false), options);
        co_return;
    }
    if (!co_await store_project_file(env, std::move(*bytes))) {
        auto options = plain();
        co_await reply(env, ctx, YT_APP_NO_LOAD, options);
        co_return;
    }
    auto options = plain();
    co_await reply(env, ctx, YT_APP_OK, options);
    co_await youtube_start(env, ctx.chat_id(), user_of(ctx), ctx.conversation);
}

awaitable<void> youtube_code(Env& env, telegram::Context& ctx) {
    // In shared mode, codes are never read from the chat; a cloud host and a shared bot each get
    // their own hint.
    if (env.ctx.shared_mode()) {
        auto options = plain();
        co_await reply(env, ctx, env.ctx.cloud ? YT_WAIT_HINT_CLOUD : YT_WAIT_HINT_SHARED, options);
        co_return;
    }
    std::string text = ctx.message->text;
    if (!platforms::looks_like_code(text)) {
        auto options = plain();
        co_await reply(env, ctx, YT_WAIT_HINT, options);
        co_return;
    }
    co_await delete_quietly(env, ctx);
    auto pasted = platforms::read_pasted(text);
    // The flow number comes from the dialog's "yt_flow". When it is missing, or a newer sign-in
    // has replaced it, the dialog is cleared and YT_LOST is sent.
    auto number = whole_number(ctx.conversation.data().value("yt_flow", json()));
    auto flow = number ? current_flow(static_cast<int>(*number)) : std::nullopt;
    if (!flow) {
        ctx.conversation.clear();
        auto options = plain();
        co_await reply(env, ctx, YT_LOST, options);
        co_return;
    }
    // An address from another sign-in (an old tab, or someone else's) changes nothing.
    if (!platforms::answers(pasted, flow->signin)) {
        auto options = plain();
        co_await reply(env, ctx, YT_WAIT_HINT, options);
        co_return;
    }
    auto got = co_await exchange_on_worker(env, flow->signin, std::move(pasted.code));
    // A failed exchange keeps the dialog and the flow, so a fresh code can be tried; the reason is
    // cut to BAD_CODE_MAX.
    if (!got.token) {
        std::string words = fmt::format(fmt::runtime(YT_BAD_CODE), utf8::cut(got.reason, BAD_CODE_MAX));
        auto options = plain();
        co_await reply(env, ctx, std::move(words), options);
        co_return;
    }
    co_await youtube_save(env, ctx.chat_id(), user_of(ctx), std::move(*got.token));
}

void install_youtube(Env& env) {
    env.seal_appliers[GOOGLE_APP_KIND] = seal_google_app;
    // The pasted-address page exists only on a cloud host; unbinding always stops any catcher.
    if (env.ctx.cloud) env.seal_appliers[YT_URL_KIND] = yt_url_in;
    env.on_unbind.push_back(yt_stop_listening);
}

}  // namespace lumar::bot
