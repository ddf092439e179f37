/*
 * Connects YouTube through a Google sign-in. The Google project file is read from the lock's store
 * when the lock is on, or from a private file in home. youtube_start records each sign-in as a
 * numbered Attempt in one process-wide SigninState under a mutex, posts the sign-in link and
 * spawns catch_and_finish, which waits on its own thread pool for Google's redirect to localhost.
 * A pasted redirect address reaches youtube_code instead, which finds the same attempt by the
 * number kept in the conversation. Both paths exchange the code on a worker and end in
 * youtube_save. The FLOW_PENDING meta flag and the attempt numbers keep the losing or older path
 * silent.
 */
#include "agent/bot/youtube_setup.hpp"

#include <spdlog/fmt/fmt.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/checkin.hpp"
#include "agent/bot/health.hpp"
#include "agent/bot/lock.hpp"
#include "agent/bot/page_texts.hpp"
#include "agent/bot/page_words.hpp"
#include "agent/bot/roles.hpp"
#include "agent/bot/say.hpp"
#include "agent/bot/seal.hpp"
#include "agent/bot/setup_store.hpp"
#include "agent/bot/states.hpp"
#include "agent/bot/youtube_stream.hpp"
#include "agent/bot/youtube_texts.hpp"
#include "agent/net/oauth_catcher.hpp"
#include "agent/platforms/google_signin.hpp"
#include "agent/secrets/crypto.hpp"

namespace lumar::bot {

namespace {

namespace fs = std::filesystem;
using platforms::SignIn;

// Key of seal_google_app in env.seal_appliers, and the kind every seal_ask here sends, so sealed
// values come back to that applier.
constexpr const char* GOOGLE_APP_KIND = "google_app";
// Meta flag set true by youtube_start and false by youtube_save; catch_and_finish speaks only
// while it is still true.
constexpr const char* FLOW_PENDING = "yt_flow_pending";
// Longest piece of Google's reason quoted after a failed exchange on the catcher path;
// BAD_CODE_MAX does the same for a pasted address.
constexpr std::size_t NO_TOKEN_MAX = 140;
constexpr std::size_t BAD_CODE_MAX = 120;

// One sign-in. number comes from SigninState::attempts, and stop is shared with SigninState so
// that a newer start or yt_stop_listening can end this attempt's wait.
struct Attempt {
    int number = 0;
    SignIn signin{};
    std::shared_ptr<std::atomic<bool>> stop{};
};

// The one sign-in of the process; the settings page reads it from its own thread.
struct SigninState {
    // Guards every field below; the loop, the catcher's finish and the settings page all read or
    // write them.
    std::mutex mutex;
    // Only grows; the attempt whose number equals it is the current one.
    int attempts = 0;
    // Stop flag of the newest catcher; yt_login_running and yt_login_address treat a present,
    // unraised flag as a running sign-in.
    std::shared_ptr<std::atomic<bool>> stop;
    std::string address;
    // Copy of the current attempt, for the pasted-address path; forget_flow clears it after a
    // save.
    std::optional<Attempt> flow;
};

// The page's hooks of one sign-in; the end is told when the last holder lets go, so a
// sign-in that stops anywhere, a failure included, always reaches the page.
struct PageHooks {
    explicit PageHooks(PageSignin hooks) : hooks(std::move(hooks)) {}
    ~PageHooks() {
        if (hooks.ended) hooks.ended();
    }
    // Copying is deleted, so only the shared_ptr can hold it and ended runs once, when the last
    // holder lets go.
    PageHooks(const PageHooks&) = delete;
    PageHooks& operator=(const PageHooks&) = delete;
    PageSignin hooks;
};
using PagePtr = std::shared_ptr<PageHooks>;

// Function-local static: built on first use and shared by every caller in the process.
SigninState& signin_state() {
    static SigninState state;
    return state;
}

// The catcher waits up to ten minutes: it gets threads of its own so that it never holds
// one the bot's short or long work needs. Never destroyed, so that leaving the program
// does not wait for a catcher that is still listening.
asio::thread_pool& catcher_threads() {
    // Two threads, so a second catcher does not wait behind one that is still finishing its wait.
    static auto* pool = new asio::thread_pool(2);
    return *pool;
}

// Must name the same YT_PORT that run_catcher listens on, or Google's redirect would never reach
// the catcher.
std::string redirect_address() { return "http://localhost:" + std::to_string(YT_PORT) + "/"; }

// A missing file, a size that cannot be read, or a file larger than GOOGLE_APP_MAX gives nullopt
// before anything is read.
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

// The lock's store gets the bytes after utf8::repair, the plain path writes them as they are; the
// local copy is wiped after either.
void save_project_file(app::Agent* agent, fs::path home, std::string bytes) {
    if (agent->lock().on()) {
        agent->lock().file_put(YT_SECRET, utf8::repair(bytes));
    } else {
        files::write_private(home / YT_SECRET, bytes);
    }
    secrets::wipe_string(bytes);
}

// The raw bytes are wiped once parsed, so only the parsed app outlives this call.
std::optional<platforms::GoogleApp> usable_app(app::Agent* agent, fs::path home) {
    auto bytes = read_project_file(agent, std::move(home));
    if (!bytes) return std::nullopt;
    auto app = platforms::read_app(*bytes);
    secrets::wipe_string(*bytes);
    return app;
}

// An empty state never matches, whatever is expected; otherwise the bytes are compared with
// secrets::equal_bytes.
bool state_matches(const std::string& expected, const std::string& got) {
    return !got.empty() && secrets::equal_bytes(expected, got);
}

// Called on the catcher's thread: the page gets the address on the loop.
void hand_address(asio::io_context* loop, PagePtr page, std::string address) {
    // The hook runs on the loop thread, not the catcher's; page and address are copied into the
    // lambda so they outlive this call.
    asio::post(*loop, [page, address] {
        if (page->hooks.address) page->hooks.address(address);
    });
}

// Blocks for up to YT_WAIT unless stop is raised. The check accepts only a redirect whose state
// equals expected, which stays alive as this function's parameter for the whole wait, so std::cref
// is valid.
net::Caught run_catcher(std::shared_ptr<std::atomic<bool>> stop, std::string expected, std::function<void()> bound) {
    net::CatchOptions options{.port = YT_PORT, .wait = YT_WAIT};
    options.bound = std::move(bound);
    auto check = std::bind(state_matches, std::cref(expected), std::placeholders::_1);
    return net::catch_redirect(options, *stop, check);
}

// The token, or the words for the person: Google's own reason, never the request.
struct Exchanged {
    std::optional<json> token;
    std::string reason;
};

// SigninRefused carries Google's reason for the person; any other failure is logged by its kind
// only, and the person gets YT_NO_LINK.
Exchanged exchange(const net::Client* http, SignIn signin, std::string code, WallTime now) {
    try {
        return {platforms::exchange_code(*http, signin, code, now), {}};
    } catch (const platforms::SigninRefused& e) {
        return {std::nullopt, e.what()};
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "код Google не обменян: {}", error_kind(e));
        return {std::nullopt, YT_NO_LINK};
    }
}

// The exchange blocks, so it runs on the worker pool; the wall time is read on the loop before the
// handoff.
awaitable<Exchanged> exchange_on_worker(Env& env, SignIn signin, std::string code) {
    auto call = std::bind(exchange, &env.ctx.http, std::move(signin), std::move(code), env.clock->wall());
    co_return co_await on_worker(env.ctx.workers, std::move(call));
}

// Every chat text of a sign-in started from the page is also the page's to see.
awaitable<bool> tell(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options, const PagePtr& page) {
    // The page hears the text before it is sent, even when the send then fails; the result is
    // say's.
    if (page && page->hooks.said) page->hooks.said(text);
    co_return co_await say(env, chat, std::move(text), std::move(options));
}

// The timeout text gets YT_WAIT in whole minutes, cut down: 90 seconds would show 1. Any error
// other than busy, timeout or access_denied counts as refused.
std::string page_words_for(const std::string& error) {
    long minutes = std::chrono::duration_cast<std::chrono::minutes>(YT_WAIT).count();
    if (error == "busy") return PAGE_YT_BUSY;
    if (error == "timeout") return fmt::format(fmt::runtime(PAGE_YT_TIMEOUT), minutes);
    return error == "access_denied" ? PAGE_YT_DENIED : PAGE_YT_REFUSED;
}

// Shared mode picks its own busy and timeout texts. For every other error YT_NOT_GIVEN is filled
// with the cancelled words for access_denied and an empty string otherwise.
std::string caught_words(const std::string& error, bool shared) {
    long minutes = std::chrono::duration_cast<std::chrono::minutes>(YT_WAIT).count();
    if (error == "busy") return shared ? YT_BUSY_SHARED : YT_BUSY;
    if (error == "timeout") return fmt::format(fmt::runtime(shared ? YT_TIMEOUT_SHARED : YT_TIMEOUT), minutes);
    return fmt::format(fmt::runtime(YT_NOT_GIVEN), error == "access_denied" ? YT_CANCELLED_WORDS : "");
}

// After this a pasted address finds no flow, and youtube_code answers YT_LOST.
void forget_flow() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    state.flow.reset();
}

// When locked or without an agent, nothing is stored and the conversation is cleared. FLOW_PENDING
// turns false before the catcher is stopped, so a catcher returning afterwards says nothing. The
// conversation is cleared only while it is still on setup_yt_code, so a step begun meanwhile is
// kept.
awaitable<void> youtube_save(Env& env, std::int64_t chat, std::int64_t user, json token) {
    auto& conversation = env.conversations.at(chat, user);
    if (locked(env) || !env.ctx.agent) {
        conversation.clear();
        co_await lock_refuse(env, chat, user);
        co_return;
    }
    json fields = {{"token", std::move(token)}};
    co_await store_merged(env, platforms::YOUTUBE, std::move(fields));
    co_await set_meta(env, FLOW_PENDING, false);
    co_await mark_live(env, platforms::YOUTUBE, "ok");
    page_said(env, platforms::YOUTUBE, "");
    yt_stop_listening();
    forget_flow();
    if (state_of(conversation) == State::setup_yt_code) conversation.clear();
    co_await push_state(env);
    co_await say(env, chat, fmt::format(fmt::runtime(YT_CONNECTED), bound_titles(env)), plain());
    co_await yt_pick_stream(env, chat);
}

// Waits for Google's answer in the background, so that the person's next messages (a
// pasted address) are not held up behind it.
awaitable<void> catch_and_finish(Env& env, std::int64_t chat, std::int64_t user, Attempt attempt, PagePtr page) {
    // Left empty when no page started the sign-in, so the page gets the address only when it
    // asked.
    std::function<void()> bound;
    if (page) bound = std::bind(hand_address, &env.ctx.loop, page, attempt.signin.address());
    auto wait = std::bind(run_catcher, attempt.stop, attempt.signin.state, std::move(bound));
    // Runs the blocking wait on the catcher's own threads, never on the workers.
    net::Caught caught = co_await on_worker(catcher_threads(), std::move(wait));
    bool current = false;
    {
        auto& state = signin_state();
        std::lock_guard hold(state.mutex);
        // Drops the stop flag only while it is still this attempt's, so a newer sign-in stays
        // marked as running.
        if (state.stop == attempt.stop) state.stop.reset();
        current = state.attempts == attempt.number;
    }
    // A newer sign-in, a stop, or a token already saved from a pasted address: nothing to say.
    if (!current || *attempt.stop || meta(env, FLOW_PENDING) != json(true)) co_return;
    // Both the page's stored words and the chat are told; the chat text differs in shared mode.
    if (!caught.error.empty()) {
        page_said(env, platforms::YOUTUBE, page_words_for(caught.error));
        auto words = caught_words(caught.error, env.ctx.shared_mode());
        auto options = plain();
        co_await tell(env, chat, std::move(words), std::move(options), page);
        co_return;
    }
    auto got = co_await exchange_on_worker(env, attempt.signin, std::move(caught.code));
    if (!got.token) {
        page_said(env, platforms::YOUTUBE, PAGE_YT_NO_TOKEN);
        auto words = fmt::format(fmt::runtime(YT_NO_TOKEN), utf8::cut(got.reason, NO_TOKEN_MAX));
        auto options = plain();
        co_await tell(env, chat, std::move(words), std::move(options), page);
        co_return;
    }
    co_await youtube_save(env, chat, user, std::move(*got.token));
}

// Completion handler of the spawned catch_and_finish: logs an exception that escaped it and does
// nothing when there is none.
void log_catch_end(std::exception_ptr e) {
    if (e) log::warning(log::ROOT, "вход в Google споткнулся: {}", error_kind(e));
}

// Returns a copy, used outside the lock; nullopt when no flow is kept or a newer sign-in has
// replaced this number.
std::optional<Attempt> current_flow(int number) {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    if (!state.flow || state.flow->number != number) return std::nullopt;
    return state.flow;
}

// Removes the person's message, which held a project file or a code; a failed delete only leaves
// it in place.
awaitable<void> delete_quietly(Env& env, telegram::Context& ctx) {
    try {
        co_await env.bot.delete_message(ctx.chat_id(), ctx.message->message_id);
    } catch (const std::exception&) {
        // A project file or code left in the chat is no login by itself; go on.
    }
}

// A failed download is logged by kind and gives nullopt, which the caller answers with
// YT_APP_NO_LOAD.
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

// A web-type problem has its own words, picked by mode; every other problem gets YT_APP_BAD.
const char* problem_words(platforms::AppProblem problem, bool shared) {
    if (problem == platforms::AppProblem::web) return shared ? YT_APP_WEB_SHARED : YT_APP_WEB;
    return YT_APP_BAD;
}

// Takes the first non-empty string field that app_problem accepts. last holds the problem of the
// last field checked, and stays bad when no field was checked, so the repeated request names it.
// The owner's id is 0 when there is none.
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
        co_await say(env, values.chat, YT_APP_NO_LOAD, plain());
        co_return;
    }
    co_await say(env, values.chat, YT_APP_OK, plain());
    auto& conversation = values.conversation ? *values.conversation : env.conversations.at(values.chat, user);
    co_await youtube_start(env, values.chat, user, conversation);
}

}  // namespace

// Running means a stop flag exists and is not raised; raising it ends this at once, before the
// catcher has returned.
bool yt_login_running() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    return state.stop && !*state.stop;
}

// False without an agent, while the lock is locked, or when reading or parsing throws.
bool yt_app_ready(app::AgentContext& ctx) {
    try {
        if (!ctx.agent || ctx.agent->lock().locked()) return false;
        return usable_app(ctx.agent.get(), ctx.home).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

awaitable<bool> yt_app_store(Env& env, std::string bytes) { co_return co_await store_project_file(env, std::move(bytes)); }

// Empty once the sign-in is stopped, even though the address itself is still kept.
std::string yt_login_address() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    return state.stop && !*state.stop ? state.address : std::string();
}

// Only raises the flag; the catcher ends its own wait, and catch_and_finish clears the flag
// afterwards.
void yt_stop_listening() {
    auto& state = signin_state();
    std::lock_guard hold(state.mutex);
    if (state.stop) *state.stop = true;
}

// A sign-in without page hooks: page stays null, so tell and the address hand-off skip the page.
awaitable<void> youtube_start(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation) {
    PageSignin none;
    co_await youtube_start(env, chat, user, conversation, std::move(none));
}

awaitable<void> youtube_start(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation,
                              PageSignin hooks) {
    PagePtr page;
    // A PageHooks is made only when some hook is set, so ended fires only for a sign-in started
    // from the page.
    if (hooks.address || hooks.said || hooks.ended) page = std::make_shared<PageHooks>(std::move(hooks));
    bool shared = env.ctx.shared_mode();
    auto read = std::bind(usable_app, env.ctx.agent.get(), env.ctx.home);
    auto app = co_await on_worker(env.ctx.workers, std::move(read));
    // With no usable project file the conversation waits for one. Shared mode asks through a seal
    // and tells the page too; otherwise the HTML help goes to the chat.
    if (!app) {
        set_state(conversation, State::setup_yt_app);
        conversation.set_data(json::object());
        if (shared) {
            if (page && page->hooks.said) page->hooks.said(YT_APP_HELP_SHARED);
            co_await seal_ask(env, chat, GOOGLE_APP_KIND, &conversation, YT_APP_HELP_SHARED);
        } else {
            co_await say(env, chat, YT_APP_HELP, telegram::SendOptions{.parse_mode = telegram::ParseMode::html,
                                                                      .no_preview = true});
        }
        co_return;
    }
    Attempt attempt{.signin = platforms::new_signin(std::move(*app), redirect_address()),
                    .stop = std::make_shared<std::atomic<bool>>(false)};
    std::string address = attempt.signin.address();
    // Set before the attempt is registered, so a catcher can never find it still false after a
    // start.
    co_await set_meta(env, FLOW_PENDING, true);
    {
        auto& state = signin_state();
        std::lock_guard hold(state.mutex);
        // Ends the previous catcher's wait. The first sign-in gets number 1 and the next gets 2,
        // so a finishing attempt 1 no longer counts as current.
        if (state.stop) *state.stop = true;
        attempt.number = ++state.attempts;
        state.stop = attempt.stop;
        state.address = address;
        state.flow = attempt;
    }
    set_state(conversation, State::setup_yt_code);
    // The number lets youtube_code find this attempt with current_flow.
    conversation.set_data({{"yt_flow", attempt.number}});
    page_said(env, platforms::YOUTUBE, "");
    // The address is HTML-escaped because the message is sent with HTML parse mode.
    std::string text = std::string(shared ? YT_LINK_SHARED : SETUP_HELP_YOUTUBE) + "\n\n" + html_escape(address);
    telegram::SendOptions options{.parse_mode = telegram::ParseMode::html, .no_preview = true};
    co_await tell(env, chat, std::move(text), std::move(options), page);
    // Detached: youtube_start returns while the catcher waits. attempt and page move into the
    // coroutine, so the page's ended fires once it finishes, unless another holder remains.
    asio::co_spawn(env.ctx.loop, catch_and_finish(env, chat, user, std::move(attempt), std::move(page)), log_catch_end);
}

// Shared mode never reads a file from the chat; it asks through a seal. Otherwise it takes a
// document, size-checked against GOOGLE_APP_MAX before download, or text that begins with an
// opening brace; anything else gets YT_APP_WAIT.
awaitable<void> youtube_app_file(Env& env, telegram::Context& ctx) {
    bool shared = env.ctx.shared_mode();
    if (shared) {
        co_await seal_ask(env, ctx.chat_id(), GOOGLE_APP_KIND, &ctx.conversation, YT_APP_WAIT_SHARED);
        co_return;
    }
    std::optional<std::string> bytes;
    if (ctx.message->document) {
        if (ctx.message->document->file_size > static_cast<std::int64_t>(platforms::GOOGLE_APP_MAX)) {
            co_await reply(env, ctx, YT_APP_BAD, plain());
            co_return;
        }
        bytes = co_await download_document(env, ctx);
        if (!bytes) {
            co_await reply(env, ctx, YT_APP_NO_LOAD, plain());
            co_return;
        }
    } else if (ctx.message->text.rfind("{", 0) == 0) {
        bytes = ctx.message->text;
    } else {
        co_await reply(env, ctx, YT_APP_WAIT, plain());
        co_return;
    }
    // Deleted before the check, so even a rejected file does not stay in the chat.
    co_await delete_quietly(env, ctx);
    if (auto problem = platforms::app_problem(*bytes); problem != platforms::AppProblem::none) {
        co_await reply(env, ctx, problem_words(problem, false), plain());
        co_return;
    }
    if (!co_await store_project_file(env, std::move(*bytes))) {
        co_await reply(env, ctx, YT_APP_NO_LOAD, plain());
        co_return;
    }
    co_await reply(env, ctx, YT_APP_OK, plain());
    co_await youtube_start(env, ctx.chat_id(), user_of(ctx), ctx.conversation);
}

// Shared mode takes no pasted address; only the catcher can finish there.
awaitable<void> youtube_code(Env& env, telegram::Context& ctx) {
    if (env.ctx.shared_mode()) {
        co_await reply(env, ctx, YT_WAIT_HINT_SHARED, plain());
        co_return;
    }
    std::string text = ctx.message->text;
    if (!platforms::looks_like_code(text)) {
        co_await reply(env, ctx, YT_WAIT_HINT, plain());
        co_return;
    }
    co_await delete_quietly(env, ctx);
    auto pasted = platforms::read_pasted(text);
    // A missing or non-whole yt_flow, or a flow since replaced or saved, clears the conversation
    // and answers YT_LOST.
    auto number = whole_number(ctx.conversation.data().value("yt_flow", json()));
    auto flow = number ? current_flow(static_cast<int>(*number)) : std::nullopt;
    if (!flow) {
        ctx.conversation.clear();
        co_await reply(env, ctx, YT_LOST, plain());
        co_return;
    }
    // An address from another sign-in (an old tab, or someone else's) changes nothing.
    if (pasted.state && !state_matches(flow->signin.state, *pasted.state)) {
        co_await reply(env, ctx, YT_WAIT_HINT, plain());
        co_return;
    }
    // On failure the conversation stays on this step and Google's reason is quoted, cut to
    // BAD_CODE_MAX.
    auto got = co_await exchange_on_worker(env, flow->signin, std::move(pasted.code));
    if (!got.token) {
        co_await reply(env, ctx, fmt::format(fmt::runtime(YT_BAD_CODE), utf8::cut(got.reason, BAD_CODE_MAX)), plain());
        co_return;
    }
    co_await youtube_save(env, ctx.chat_id(), user_of(ctx), std::move(*got.token));
}

// Registers the seal applier for Google project files and stops a waiting catcher whenever a
// platform is unbound.
void install_youtube(Env& env) {
    env.seal_appliers[GOOGLE_APP_KIND] = seal_google_app;
    env.on_unbind.push_back(yt_stop_listening);
}

}  // namespace lumar::bot
