/*
 * Turns a pairing code into a stored binding and keeps the shared-mode people list in the vault. A
 * code from the chat (catch_pair_code) or from the settings page (pair_from_page) is normalised by
 * pair_code_clean and checked by pair_code_ok. It is then redeemed with the server and stored by
 * remember_pairing under the vault's write lock, after which the server is told and the owner
 * greeted. people_rev, people_sync and people_store fetch and store the people record, with at
 * most one read running, shared through env.people_sync. Afterwards only the dialogs of people
 * whose rights changed are forgotten.
 */
#include "agent/bot/people/pairing.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/people/start.hpp"
#include "agent/server/errors.hpp"
#include "agent/telegram/route.hpp"

namespace lumar::bot {

namespace {

// How long a page pairing on the own bot waits for the Telegram route to come alive before
// greeting the owner; the wait polls once a second.
constexpr std::chrono::seconds PAIR_HELLO_WAIT{300};

// Characters allowed in each part of a cleaned code: only upper-case Latin letters and digits,
// since pair_code_clean has already upper-cased the text.
bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Used only to spot an undashed 8-character hex code, which pair_code_clean then splits 4+4.
bool is_hex_upper(char c) { return (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9'); }

// The length in bytes of a separator (white space, "_", en or em dash) at `at`, or 0.
std::size_t separator_at(std::string_view s, std::size_t at) {
    // Multi-byte UTF-8 separators, matched as byte prefixes; the returned length lets the caller
    // skip the whole sequence rather than one byte of it.
    static constexpr std::string_view WIDE[] = {"\u00a0", "\u2013", "\u2014", "\u2009", "\u202f", "\u3000"};
    char c = s[at];
    // Single-byte separators; '_' counts as one, so "abcd_ef12" cleans to "ABCD-EF12".
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '_') return 1;
    for (auto wide : WIDE) {
        if (s.substr(at).starts_with(wide)) return wide.size();
    }
    return 0;
}

// Result of one redeem call: at most one of refusal and failure is set, and when both are empty,
// info holds the server's answer.
struct Redeemed {
    json info;
    std::string refusal;  // the server's reason when it refused the code
    std::string failure;  // the failure's kind when the server could not be asked
};

// Never throws: a refused code and any other failure become fields, so the caller (a worker for
// the chat, the page's own thread for the page) chooses the reply.
Redeemed redeem(const app::AgentContext* ctx, std::string code) {
    Redeemed out;
    try {
        out.info = server::ServerClient::redeem(ctx->http, ctx->server_url, code);
    } catch (const server::PairCodeRefused& e) {
        out.refusal = e.what();
    } catch (const std::exception& e) {
        out.failure = error_kind(e);
    }
    return out;
}

// Blocking vault work for a worker or the page's thread; on a shared bot it also asks seal_keys
// for a new pair once the binding is stored.
void remember_on_worker(Env* env, json info, std::optional<std::int64_t> chat, std::optional<std::int64_t> user) {
    remember_pairing(env->ctx, info, chat, user);
    if (!env->ctx.own_bot && env->seal_keys) env->seal_keys->new_pair();
}

// After a pairing in the chat: what the server should know at once; best effort.
awaitable<void> tell_server(Env& env) {
    // Failures are logged, not rethrown, so the greeting after a chat pairing still goes out.
    try {
        co_await push_state(env);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "после привязки сервер не узнал новостей: {}", error_kind(e));
    }
}

// Follow-up of a page pairing, spawned on the loop; exceptions from push_state are not caught here
// and reach log_page_pairing_failure.
awaitable<void> after_page_pairing(Env& env) {
    co_await push_state(env);
    // Shared mode ends once the people list is read; only the own bot greets the owner here.
    if (!env.ctx.own_bot) {
        // The check-in's people revision may have started the read already.
        if (auto running = env.people_sync) {
            co_await running->wait();
        } else {
            co_await people_sync(env);
        }
        co_return;
    }
    // Polls until the route is alive or PAIR_HELLO_WAIT has passed; after the deadline the
    // greeting is still attempted.
    auto deadline = env.clock->mono() + PAIR_HELLO_WAIT;
    while (!(env.ctx.route && env.ctx.route->alive() == true) && env.clock->mono() < deadline) {
        co_await sleep_for(std::chrono::seconds(1));
    }
    auto chat = owner_chat(env);
    // No stored owner chat means no greeting.
    if (!chat) co_return;
    auto name = as_text(meta(env, "owner"));
    auto health = kb_health(env);
    std::string text = fmt::format(fmt::runtime(PAIRED), html_escape(name));
    // Only a delivered greeting records the shown keyboard and BUTTONS_SHOWN; a failed say leaves
    // both unchanged.
    if (co_await say(env, *chat, std::move(text), html(kb(health, false)))) {
        co_await note_shown(env, health);
        co_await set_meta(env, BUTTONS_SHOWN, KB_LAYOUT);
    }
}

void log_page_pairing_failure(std::exception_ptr e) {
    // A null pointer means the follow-up finished without an exception.
    if (e) log::failure(log::ROOT, "после привязки со страницы не всё сделано", e);
}

// The church's announcement chats as the server lists them: only groups and channels
// (negative ids), with a bounded title.
json clean_chats(const json& chats) {
    json out = json::array();
    // A non-array input yields an empty array, so announce_chats is always stored as an array.
    if (!chats.is_array()) return out;
    for (const auto& chat : chats) {
        if (!chat.is_object()) continue;
        auto id = whole_number(chat.value("id", json()));
        // Example: id -1001 is kept; 42, 0 and a non-number are skipped.
        if (!id || *id >= 0) continue;
        auto title = chat.value("title", json());
        auto kind = chat.value("kind", json());
        // can_post defaults to true when missing or not a boolean; a non-string title becomes ""
        // and a string one is cut to 128 by utf8::cut.
        auto can_post = chat.value("can_post", json(true));
        out.push_back({{"id", *id},
                       {"title", utf8::cut(title.is_string() ? title.get<std::string>() : "", 128)},
                       {"kind", kind.is_string() ? kind.get<std::string>() : ""},
                       {"can_post", can_post.is_boolean() ? can_post.get<bool>() : true}});
    }
    return out;
}

// Plain function so std::bind can carry the client to a worker.
json people_read(std::shared_ptr<const server::ServerClient> client) { return client->people(); }

void store_people(app::AgentContext* ctx, json record) { people_store(*ctx, record); }

}  // namespace

// Example: "  abcd _ ef12 " is trimmed, the run " _ " collapses to one '-', and the letters are
// upper-cased, giving "ABCD-EF12". Leading and trailing dashes are then stripped.
std::string pair_code_clean(std::string_view raw) {
    std::string_view code = text::trim(raw);
    std::string out;
    bool in_run = false;
    for (std::size_t at = 0; at < code.size();) {
        if (std::size_t len = separator_at(code, at); len > 0) {
            if (!in_run) out += '-';
            in_run = true;
            at += len;
            continue;
        }
        in_run = false;
        // Bytes are upper-cased one at a time; punctuation and other characters pass through and
        // are rejected later by pair_code_ok.
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(code[at])));
        ++at;
    }
    while (!out.empty() && out.front() == '-') out.erase(out.begin());
    while (!out.empty() && out.back() == '-') out.pop_back();
    // Example: "abcdef12" becomes "ABCDEF12", all hex and 8 long, so "ABCD-EF12"; "abcdefgh" has G
    // and H, so it stays "ABCDEFGH".
    if (out.size() == 8 && std::all_of(out.begin(), out.end(), is_hex_upper)) out.insert(4, "-");
    return out;
}

// Accepts one part, or two parts split at the first dash, each of 2 to 10 characters from A-Z0-9.
// A second dash lands in the second part and fails it, so "AB-CD-EF" is refused.
bool pair_code_ok(std::string_view code) {
    auto part_ok = [](std::string_view part) {
        return part.size() >= 2 && part.size() <= 10 && std::all_of(part.begin(), part.end(), is_code_char);
    };
    auto dash = code.find('-');
    if (dash == std::string_view::npos) return part_ok(code);
    return part_ok(code.substr(0, dash)) && part_ok(code.substr(dash + 1));
}

bool has_youtube_link(std::string_view raw) {
    std::string text = text::ascii_lower(raw);
    for (std::string_view scheme : {"https://", "http://"}) {
        for (auto at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
            std::string_view rest = std::string_view(text).substr(at + scheme.size());
            if (rest.starts_with("www.")) {
                rest.remove_prefix(4);
            } else if (rest.starts_with("m.")) {
                rest.remove_prefix(2);
            }
            if (rest.starts_with("youtu.be/") || rest.starts_with("youtube.com/")) return true;
        }
    }
    return false;
}

void remember_pairing(app::AgentContext& ctx, const json& info, std::optional<std::int64_t> chat,
                      std::optional<std::int64_t> user) {
    // Writes only what the server gave: an empty agent_key or owner name leaves the stored value,
    // and owner falls back to tg_id when username is empty. All writes and the client swap happen
    // while one Vault::write_lock is held.
    auto& vault = ctx.agent->vault();
    std::string key = as_text(info.value("agent_key", json()));
    std::string name = as_text(info.value("username", json()));
    std::string tg_id = as_text(info.value("tg_id", json()));
    std::lock_guard hold(secrets::Vault::write_lock());
    if (!key.empty()) vault.set_meta("agent_key", key);
    if (!name.empty() || !tg_id.empty()) vault.set_meta("owner", name.empty() ? tg_id : name);
    if (chat) vault.set_meta("owner_chat", *chat);
    if (user) vault.set_meta("owner_id", *user);
    // Shared mode: the previous helpers, people revision and seal key are dropped with the old
    // binding.
    if (!ctx.own_bot) vault.drop_meta({"helpers", "people_rev", "seal_key"});
    // The new client carries the key taken from info, so later server calls use the new binding.
    ctx.set_server(std::make_shared<server::ServerClient>(ctx.server_url, key, server::SERVER_TIMEOUT, ctx.http));
}

awaitable<void> catch_pair_code(Env& env, telegram::Context& ctx) {
    std::int64_t user = user_of(ctx);
    const std::string& text = ctx.message->text;
    // Shared mode never redeems codes in the chat: the owner gets a hint about the site's tools
    // for a YouTube link or a not-a-code text, and anyone else the refusal.
    if (!env.ctx.own_bot) {
        if (!is_owner(env, user)) {
            co_await deny(env, ctx);
        } else if (has_youtube_link(text)) {
            co_await reply(env, ctx, fmt::format(fmt::runtime(TOOLS_BY_LINK), env.ctx.server_url), plain());
        } else {
            co_await reply(env, ctx, only_helper(env, user) ? PAIR_NOT_CODE_HELPER : PAIR_NOT_CODE_PAIRED, plain());
        }
        co_return;
    }
    auto owner = owner_id(env);
    // Before any owner exists, anyone may pair the own bot.
    if (owner && !is_owner(env, user)) {
        co_await deny(env, ctx);
        co_return;
    }
    std::string code = pair_code_clean(text);
    // A plain word like "HELLO" passes pair_code_ok, so the chat also demands a dash before asking
    // the server.
    if (!pair_code_ok(code) || code.find('-') == std::string::npos) {
        co_await reply(env, ctx, env.ctx.agent_key().empty() ? PAIR_NOT_CODE : PAIR_NOT_CODE_PAIRED, plain());
        co_return;
    }
    // Once the bot has an owner, only the owner may hand it to an account.
    if (owner && *owner != user) {
        co_await helper_no(env, ctx);
        co_return;
    }
    // redeem runs on a worker; std::bind holds its own copy of the code.
    auto ask = std::bind(redeem, &env.ctx, code);
    auto answer = co_await on_worker(env.ctx.workers, std::move(ask));
    // A refusal shows the server's reason to the user; a failure gets the generic no-server text
    // plus a log line.
    if (!answer.refusal.empty()) {
        co_await reply(env, ctx, fmt::format(fmt::runtime(PAIR_REFUSED), answer.refusal), plain());
        co_return;
    }
    if (!answer.failure.empty()) {
        log::warning(log::ROOT, "привязка в чате: сервер не ответил: {}", answer.failure);
        co_await reply(env, ctx, PAIR_NO_SERVER, plain());
        co_return;
    }
    // A chat pairing stores this chat and its sender as the owner chat and the owner id.
    auto store = std::bind(remember_on_worker, &env, answer.info, std::optional<std::int64_t>(ctx.chat_id()),
                           std::optional<std::int64_t>(user));
    co_await on_worker(env.ctx.workers, std::move(store));
    // Rights just changed, so every dialog in progress is dropped before the greeting.
    forget_dialogs(env);
    co_await tell_server(env);
    if (env.ctx.tray) env.ctx.tray->refresh();
    auto health = kb_health(env);
    std::string hello = fmt::format(fmt::runtime(PAIRED), html_escape(as_text(answer.info.value("username", json()))));
    co_await reply(env, ctx, std::move(hello), html(kb(health, false)));
    co_await note_shown(env, health);
    co_await set_meta(env, BUTTONS_SHOWN, KB_LAYOUT);
}

// Runs synchronously on the page's thread, calling redeem and remember_on_worker directly. Unlike
// the chat, it accepts the dashless form. It refuses when a key is stored and the owner id is a
// number.
std::string pair_from_page(Env& env, const std::string& raw) {
    std::string code = pair_code_clean(raw);
    if (!pair_code_ok(code)) throw UserError(PAGE_NOT_CODE);
    if (!env.ctx.agent) throw UserError(PAGE_NO_AGENT);
    if (!env.ctx.agent_key().empty() && whole_number(env.ctx.agent->vault().get_meta("owner_id"))) {
        throw UserError(PAGE_ALREADY);
    }
    auto answer = redeem(&env.ctx, code);
    if (!answer.refusal.empty()) throw UserError(fmt::format(fmt::runtime(PAGE_REFUSED), answer.refusal));
    if (!answer.failure.empty()) {
        log::warning(log::ROOT, "привязка со страницы: сервер не ответил: {}", answer.failure);
        throw UserError(PAIR_NO_SERVER);
    }
    // The owner's Telegram id serves as both owner id and owner chat, since a private chat's id is
    // the user's id.
    auto owner = whole_number(answer.info.value("tg_id", json()));
    remember_on_worker(&env, answer.info, owner, owner);
    log::info(log::ROOT, "агент привязан со страницы настройки");
    if (env.ctx.route) env.ctx.route->nudge();
    // Env belongs to the loop, so forgetting dialogs and the follow-up are posted there and the
    // page gets its answer without waiting. The reference capture needs env to outlive the posted
    // work.
    asio::post(env.ctx.loop, [&env] {
        forget_dialogs(env);
        asio::co_spawn(env.ctx.loop, after_page_pairing(env), log_page_pairing_failure);
    });
    std::string name = as_text(answer.info.value("username", json()));
    // A username "abc" yields a suffix ending in "@abc"; an empty one yields no suffix.
    std::string account = name.empty() ? "" : " к аккаунту @" + name;
    return fmt::format(fmt::runtime(env.ctx.own_bot ? PAGE_PAIRED_OWN : PAGE_PAIRED_SHARED), account);
}

void people_store(app::AgentContext& ctx, const json& record) {
    auto& vault = ctx.agent->vault();
    // owner and each helper may be an object with tg_id or a bare number.
    auto tg_id = [](const json& value) -> std::optional<std::int64_t> {
        if (value.is_object()) return whole_number(value.value("tg_id", json()));
        return whole_number(value);
    };
    std::lock_guard hold(secrets::Vault::write_lock());
    // A usable owner id sets both owner_id and owner_chat.
    if (auto owner = tg_id(record.value("owner", json()))) {
        vault.set_meta("owner_id", *owner);
        vault.set_meta("owner_chat", *owner);
    }
    // The helper list is rebuilt on each store, empty when absent; entries without a number are
    // skipped.
    json list = json::array();
    for (const auto& item : record.value("helpers", json::array())) {
        if (auto id = tg_id(item)) list.push_back(*id);
    }
    vault.set_meta("helpers", list);
    auto names = record.value("names", json::object());
    vault.set_meta("helper_names", names.is_object() ? names : json::object());
    // chats and rev are written only when the record contains them; other keys are always
    // replaced.
    if (record.contains("chats")) vault.set_meta("announce_chats", clean_chats(record["chats"]));
    if (record.contains("rev")) vault.set_meta("people_rev", as_text(record["rev"]));
}

// Returns true only when a record was read and stored. A RevokedError starts the check of what the
// gateway's refusal means.
awaitable<bool> people_sync(Env& env) {
    auto client = env.ctx.server();
    if (!client || env.ctx.own_bot || !env.ctx.agent) co_return false;
    auto read = std::bind(people_read, client);
    json record;
    try {
        record = co_await on_worker(env.ctx.workers, std::move(read));
    } catch (const server::RevokedError&) {
        gw_refused_start(env);
        co_return false;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "список людей не прочитан: {}", error_kind(e));
        co_return false;
    }
    // The rights snapshot is taken before the store, so only dialogs of people whose rights
    // changed are forgotten.
    Rights before = rights_now(env);
    auto store = std::bind(store_people, &env.ctx, std::move(record));
    co_await on_worker(env.ctx.workers, std::move(store));
    forget_dialogs_of_changed(env, before);
    co_return true;
}

// Returns null when there is nothing to wait for: no revision, the own bot, no agent, or the
// stored revision already matches. A call while a read runs gets the same event. The completion
// handler clears env.people_sync and sets the event even after a failure, so waiters always wake
// and a later revision can start a fresh read.
std::shared_ptr<AsyncEvent> people_rev(Env& env, const std::optional<std::string>& rev) {
    if (!rev || env.ctx.own_bot || !env.ctx.agent) return nullptr;
    if (as_text(meta(env, "people_rev")) == *rev) return nullptr;
    if (env.people_sync) return env.people_sync;
    auto done = std::make_shared<AsyncEvent>(env.ctx.loop.get_executor());
    env.people_sync = done;
    asio::co_spawn(env.ctx.loop, people_sync(env), [&env, done](std::exception_ptr e, bool) {
        if (e) log::failure(log::ROOT, "список людей не прочитан", e);
        env.people_sync.reset();
        done->set();
    });
    return done;
}

awaitable<void> cmd_people(Env& env, telegram::Context& ctx) {
    auto client = env.ctx.server();
    if (!client) {
        co_await reply(env, ctx, HELPERS_NO_LINK, plain());
        co_return;
    }
    // people_invite runs on a worker; TooMany means the helper list is full.
    auto ask = std::bind(&server::ServerClient::people_invite, client);
    std::string link;
    bool full = false;
    try {
        link = server::invite_link(co_await on_worker(env.ctx.workers, std::move(ask)));
    } catch (const server::TooMany&) {
        full = true;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "ссылка для помощника не получена: {}", error_kind(e));
    }
    if (full) {
        co_await reply(env, ctx, HELPERS_FULL, plain());
        co_return;
    }
    // Any other failure leaves link empty and gets the same text as a missing client.
    if (link.empty()) {
        co_await reply(env, ctx, HELPERS_NO_LINK, plain());
        co_return;
    }
    auto names_map = meta(env, "helper_names");
    std::string names;
    // Names come from helper_names keyed by the id as text, and an id without a name shows as the
    // number. Example: helpers [5, 7] with names {"5":"a"} give "a, 7".
    for (auto id : helpers(env)) {
        if (!names.empty()) names += ", ";
        std::string key = std::to_string(id);
        names += names_map.is_object() && names_map.contains(key) ? as_text(names_map[key]) : key;
    }
    if (names.empty()) names = HELPERS_NOBODY;
    auto options = plain();
    options.no_preview = true;
    co_await reply(env, ctx, fmt::format(fmt::runtime(HELPERS_TEXT), link, names), std::move(options));
}

}  // namespace lumar::bot
