/*
 * Runs sealed input for one agent. It keeps this computer's key pair in the vault and asks the
 * server to open an input page, accepting only a page that encrypts for that key. Each opened code
 * is recorded twice: in the in-memory table, and in vault meta so that an envelope can still be
 * accepted after a restart. seal_ask is the dialogs' path through it: refusals first, then
 * seal_open_mine, then seal_expect, which starts the poll. Vault work runs on workers, while the
 * in-memory table is touched from the event loop.
 */
#include "agent/bot/secrets/seal.hpp"

#include <mutex>

#include "agent/base/log.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/secrets/key_filter.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal_poll.hpp"
#include "agent/bot/secrets/seal_texts.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/server/errors.hpp"

namespace lumar::bot {

namespace {

// A stored pair counts only when it is an object whose priv and pub are strings; anything else
// makes seal_pair generate and store a fresh pair.
bool pair_whole(const json& pair) {
    return pair.is_object() && pair.value("priv", json()).is_string() && pair.value("pub", json()).is_string() &&
           secrets::seal::same_key(pair["pub"].get<std::string>(), pair["pub"].get<std::string>());
}

std::string pair_pub(app::AgentContext* ctx) { return seal_pair(*ctx)["pub"].get<std::string>(); }

// Runs on a worker. A SealNoPub refusal becomes an empty object, which ours rejects, so
// seal_open_mine checks in and tries again; other server errors reach the caller.
json open_input(std::shared_ptr<const server::ServerClient> client, std::string kind, std::string hint,
                std::string mode) {
    try {
        return client->seal_open(kind, hint, mode);
    } catch (const server::SealNoPub&) {
        // The server does not know this computer's key yet: as good as a foreign page.
        return json::object();
    }
}

// The answer is ours only when its fingerprint, lowercased first, equals the one computed from our
// public key and its pub matches ours. A non-object answer or a missing or non-string field is
// never ours.
bool ours(const json& answer, const std::string& pub) {
    if (!answer.is_object()) return false;
    auto fp = answer.value("fp", json());
    auto theirs = answer.value("pub", json());
    if (!fp.is_string() || !theirs.is_string()) return false;
    std::string lowered = fp.get<std::string>();
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == secrets::seal::fingerprint(pub) && secrets::seal::same_key(theirs.get<std::string>(), pub);
}

// Rebuilds the whole meta, keeping old records only while until + SEAL_LIFE exceeds now. Example:
// until 1900 (opened at 1000), now 2700: 2800 > 2700, so it is kept; at now 2800 it is dropped. A
// stored code therefore lives two lifetimes, matching stored_codes in the poll.
void store_opened(app::AgentContext* ctx, std::string code, json record, std::int64_t now) {
    ctx->agent->vault().update_meta(SEAL_OPEN_META, [&](const json& current) {
        json out = json::object();
        // Codes past their follow-up are of no use any more.
        if (current.is_object())
            for (const auto& [c, r] : current.items())
                if (r.is_object() && r.value("until", std::int64_t{0}) + SEAL_LIFE.count() > now) out[c] = r;
        out[code] = record;
        return out;
    });
}

void drop_opened(app::AgentContext* ctx, std::optional<std::string> kind) {
    if (!ctx->agent) return;
    ctx->agent->vault().update_meta(SEAL_OPEN_META, [&](const json& current) -> json {
        // With no kind, or nothing stored, the new value is null, covering every kind at once;
        // otherwise only records of other kinds are copied.
        if (!kind || !current.is_object()) return nullptr;
        json out = json::object();
        for (const auto& [c, r] : current.items())
            if (!r.is_object() || r.value("kind", "") != *kind) out[c] = r;
        return out;
    });
}

void log_forget_failure(std::exception_ptr e) {
    if (e) log::failure(log::ROOT, "открытые вводы не забыты в хранилище", e);
}

awaitable<void> forget_stored(Env& env, std::optional<std::string> kind) {
    auto drop = std::bind(drop_opened, &env.ctx, std::move(kind));
    co_await on_worker(env.ctx.workers, std::move(drop));
}

// Example: lead "" gives text unchanged; lead "A" with text "B" gives "A\n\nB".
std::string joined(const std::string& lead, const std::string& text) { return lead.empty() ? text : lead + "\n\n" + text; }

void make_new_pair(app::AgentContext* ctx) {
    if (!ctx->agent) return;
    // Takes the same write lock as seal_pair, so a read-or-create cannot interleave with this
    // replacement.
    std::lock_guard hold(secrets::Vault::write_lock());
    ctx->agent->vault().set_meta(SEAL_META, secrets::seal::make_pair());
}

json extras(app::AgentContext* ctx) {
    // Only an agent without its own bot that has an agent key puts seal_pub into the check-in;
    // otherwise the extras are empty.
    if (!ctx->agent || ctx->own_bot || ctx->agent_key().empty()) return json::object();
    return {{"seal_pub", pair_pub(ctx)}};
}

}  // namespace

bool lock_kind(std::string_view kind) { return kind == LOCK_KEY || kind == LOCK_RECOVER; }

SealInputs& seal_inputs(Env& env) {
    if (!env.seal_inputs) env.seal_inputs = std::make_shared<SealInputs>();
    return *env.seal_inputs;
}

json seal_pair(app::AgentContext& ctx) {
    auto& vault = ctx.agent->vault();
    // Read-or-create under the write lock, so two workers cannot each make and store a different
    // pair.
    std::lock_guard hold(secrets::Vault::write_lock());
    json pair = vault.get_meta(SEAL_META);
    if (pair_whole(pair)) return pair;
    pair = secrets::seal::make_pair();
    vault.set_meta(SEAL_META, pair);
    return pair;
}

// At most two attempts at the server. The public key is read once, before the first attempt, and
// both answers are checked against it.
awaitable<std::optional<json>> seal_open_mine(Env& env, std::string kind, std::string hint, std::string mode) {
    auto client = env.ctx.server();
    if (!client) co_return std::nullopt;
    auto read_pub = std::bind(pair_pub, &env.ctx);
    std::string pub = co_await on_worker(env.ctx.workers, std::move(read_pub));
    auto open = std::bind(open_input, client, kind, hint, mode);
    json answer = co_await on_worker(env.ctx.workers, open);
    if (ours(answer, pub)) co_return answer;
    // The check-in carries the public key; then the server may know it.
    co_await push_state(env);
    // Fetched again because the connection may have gone while the check-in was awaited.
    client = env.ctx.server();
    if (!client) co_return std::nullopt;
    auto again = std::bind(open_input, client, kind, hint, mode);
    answer = co_await on_worker(env.ctx.workers, std::move(again));
    if (ours(answer, pub)) co_return answer;
    co_return std::nullopt;
}

awaitable<void> seal_expect(Env& env, std::string code, SealEntry entry) {
    // Two deadlines are set. The vault record uses wall seconds so it still means something after
    // a restart; the memory entry uses the monotonic clock. The memory entry is stored before the
    // vault write is awaited, so an envelope arriving meanwhile finds it.
    json record = {{"kind", entry.kind}, {"until", wall_seconds(*env.clock) + SEAL_LIFE.count()}};
    if (!entry.mode.empty()) record["mode"] = entry.mode;
    entry.until = env.clock->mono() + SEAL_LIFE;
    seal_inputs(env).open[code] = std::move(entry);
    auto store = std::bind(store_opened, &env.ctx, code, std::move(record), wall_seconds(*env.clock));
    co_await on_worker(env.ctx.workers, std::move(store));
    seal_poll_start(env, false);
}

void seal_forget(Env& env, std::optional<std::string> kind) {
    auto& open = seal_inputs(env).open;
    // With no kind, every entry matches.
    std::erase_if(open, [&](const auto& item) { return !kind || item.second.kind == *kind; });
    // The vault cleanup runs detached; a failure is only logged.
    asio::co_spawn(env.ctx.loop, forget_stored(env, std::move(kind)), log_forget_failure);
}

void seal_resume(Env& env) { seal_poll_start(env, true); }

telegram::InlineKeyboard seal_open_kb(const std::string& kind, bool again) {
    telegram::InlineKeyboard kb;
    kb.rows.push_back({telegram::InlineButton::callback(again ? SEAL_AGAIN_BUTTON : SEAL_BUTTON, "seal:" + kind)});
    return kb;
}

awaitable<bool> seal_ask(Env& env, std::int64_t chat, std::string kind, telegram::Conversation* conversation,
                         std::string lead) {
    if (locked(env)) {
        co_await lock_refuse(env, chat, 0);
        co_return false;
    }
    if (!env.ctx.server()) {
        co_await say(env, chat, joined(lead, SEAL_NO_LINK), plain());
        co_return false;
    }
    std::optional<json> answer;
    bool too_many = false;
    std::string failure;
    try {
        // TooMany is told as too many; any other exception is logged by its kind and told as no
        // link.
        answer = co_await seal_open_mine(env, kind, std::string(seal_hint(kind)));
    } catch (const server::TooMany&) {
        too_many = true;
    } catch (const std::exception& e) {
        failure = error_kind(e);
    }
    if (too_many || !failure.empty()) {
        if (!failure.empty()) log::warning(log::ROOT, "ввод не открылся: {}", failure);
        co_await say(env, chat, joined(lead, too_many ? SEAL_TOO_MANY : SEAL_NO_LINK), plain());
        co_return false;
    }
    // Reached when neither attempt matched our key, or the answer lacks a non-empty url or a
    // string code.
    if (!answer || !answer->value("url", json()).is_string() || answer->value("url", "").empty() ||
        !answer->value("code", json()).is_string()) {
        log::warning(log::ROOT, "ключ страницы ввода не совпал с ключом компьютера");
        co_await say(env, chat, joined(lead, SEAL_FP_BAD), plain());
        co_return false;
    }
    // The fingerprint people compare is computed here from our own key, never the server's.
    auto read_pub = std::bind(pair_pub, &env.ctx);
    std::string pub = co_await on_worker(env.ctx.workers, std::move(read_pub));
    std::string fp = secrets::seal::fingerprint(pub);
    SealEntry entry{.kind = kind, .chat = chat, .conversation = conversation};
    if (conversation) {
        // fix records whether the dialog waits in repairing_waiting. vk_way from the dialog data
        // replaces the entry's default way only when non-empty.
        entry.fix = state_of(*conversation) == State::repairing_waiting;
        std::string way = conversation->data().value("vk_way", "");
        if (!way.empty()) entry.way = way;
    }
    std::string url = (*answer)["url"].get<std::string>();
    std::string code = (*answer)["code"].get<std::string>();
    // The code is recorded before the link goes out, so the poll already expects it when the page
    // is filled in.
    co_await seal_expect(env, std::move(code), std::move(entry));
    std::string text = fmt::format(fmt::runtime(SEAL_HOW), fmt::arg("head", seal_head(kind)), fmt::arg("fp", fp));
    telegram::InlineKeyboard kb;
    kb.rows.push_back({telegram::InlineButton::link(SEAL_BUTTON, url)});
    co_await say(env, chat, joined(lead, text), plain(kb));
    co_return true;
}

awaitable<void> cb_seal(Env& env, telegram::Context& ctx) {
    co_await telegram::answer_quietly(env.bot, ctx.callback->id);
    std::int64_t user = user_of(ctx);
    if (!is_owner(env, user)) {
        co_await deny(env, ctx);
        co_return;
    }
    if (only_helper(env, user)) {
        co_await helper_no(env, ctx);
        co_return;
    }
    // The kind is whatever follows "seal:". An unknown kind (empty seal_head) or a callback
    // without a message is ignored silently.
    std::string kind = ctx.callback->data.substr(std::string_view("seal:").size());
    bool known = !seal_head(kind).empty();
    if (!known || !ctx.message) co_return;
    co_await seal_ask(env, ctx.chat_id(), kind, &ctx.conversation, "");
}

// The hook captures env by reference, so Env must outlive its on_unbind list.
void seal_setup(Env& env) { env.on_unbind.push_back([&env] { seal_forget(env); }); }

void SealKeys::new_pair() { make_new_pair(&env_.ctx); }

json SealKeys::checkin_extras() { return extras(&env_.ctx); }

std::int64_t wall_seconds(const Clock& clock) {
    // duration_cast truncates, so fractions of a second are dropped.
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
}

}  // namespace lumar::bot
