#include "agent/bot/secrets/seal_poll.hpp"

#include <vector>

#include "agent/base/log.hpp"
#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/people/checkin.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/secrets/seal_texts.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/server/errors.hpp"

namespace lumar::bot {

namespace {

struct Taken {
    std::optional<json> answer{};
    bool revoked = false;
    std::string failure{};
};

Taken take_envelopes(std::shared_ptr<const server::ServerClient> client, bool quick) {
    Taken out;
    try {
        out.answer = client->seal_take(quick);
    } catch (const server::RevokedError&) {
        out.revoked = true;
    } catch (const std::exception& e) {
        out.failure = error_kind(e);
    }
    return out;
}

bool acknowledge(std::shared_ptr<const server::ServerClient> client, std::string code) {
    if (!client || code.empty()) return true;
    try {
        client->seal_done(code);
        return true;
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "получение конверта не подтвердилось: {}", error_kind(e));
        return false;
    }
}

// A code this agent opened, with the kind it stored then.
struct Candidate {
    std::string code;
    std::string kind;
};

struct Opened {
    int index = -1;
    std::string plaintext{};
};

// Tries the envelope with each code; only the code it was made for opens it, because
// the code is part of what the encryption authenticates.
Opened open_with(app::AgentContext* ctx, json box, std::vector<std::string> codes) {
    Opened out;
    json pair = seal_pair(*ctx);
    std::string priv = pair["priv"].get<std::string>();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        try {
            out.plaintext = secrets::seal::open_box(priv, box, codes[i]);
            out.index = static_cast<int>(i);
            break;
        } catch (const std::exception&) {
            // Not this code, or not for this computer at all.
        }
    }
    secrets::wipe_string(priv);
    pair.clear();
    return out;
}

// The inputs an earlier run of this agent opened and whose follow-up has not run out.
std::map<std::string, std::string> stored_codes(Env& env) {
    std::map<std::string, std::string> out;
    json stored = meta(env, SEAL_OPEN_META);
    if (!stored.is_object()) return out;
    std::int64_t now = wall_seconds(*env.clock);
    for (const auto& [code, record] : stored.items()) {
        if (!record.is_object() || !record.value("kind", json()).is_string()) continue;
        if (record.value("until", std::int64_t{0}) + SEAL_LIFE.count() <= now) continue;
        out[code] = record["kind"].get<std::string>();
    }
    return out;
}

void job_ended(std::exception_ptr e) {
    if (e) log::failure(log::ROOT, "работа со значениями страницы сорвалась", e);
}

void poll_ended(Env* env, std::exception_ptr e) {
    seal_inputs(*env).polling = false;
    if (e) log::failure(log::ROOT, "опрос конвертов сорвался", e);
}

awaitable<void> tell(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options) {
    co_await say(env, chat, std::move(text), std::move(options));
}

void tell_later(Env& env, std::int64_t chat, std::string text, telegram::SendOptions options = plain()) {
    asio::co_spawn(env.ctx.loop, tell(env, chat, std::move(text), std::move(options)), job_ended);
}

awaitable<void> stale_lock(Env& env) {
    log::warning(log::ROOT, "конверт замка без открытого ввода: не принимаю");
    if (auto chat = owner_chat(env)) co_await say(env, *chat, LOCK_STALE, plain());
}

json as_object(const std::map<std::string, std::string>& fields) {
    json out = json::object();
    for (const auto& [name, value] : fields) out[name] = value;
    return out;
}

awaitable<void> apply(Env& env, SealEntry entry, std::string plaintext) {
    json fields = as_object(secrets::seal::parse_fields(plaintext));
    std::string failure;
    if (lock_kind(entry.kind)) {
        try {
            co_await lock_apply(env, entry, fields);
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
        secrets::wipe_string(plaintext);
        if (!failure.empty()) {
            log::warning(log::ROOT, "конверт замка не применился: {}", failure);
            co_await say(env, entry.chat, LOCK_FAILED, plain());
        }
        co_return;
    }
    if (locked(env)) {
        secrets::wipe_string(plaintext);
        co_await lock_refuse(env, entry.chat, 0);
        co_return;
    }
    auto applier = env.seal_appliers.find(entry.kind);
    if (applier == env.seal_appliers.end()) {
        failure = "нет приёмника для " + entry.kind;
    } else {
        SealValues values{.kind = entry.kind,
                          .chat = entry.chat,
                          .conversation = entry.conversation,
                          .fix = entry.fix,
                          .way = entry.way,
                          .fields = std::move(fields),
                          .plaintext = plaintext};
        try {
            co_await applier->second(env, std::move(values));
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
    }
    secrets::wipe_string(plaintext);
    if (failure.empty()) co_return;
    log::warning(log::ROOT, "значения со страницы не применились: {}", failure);
    co_await say(env, entry.chat, SEAL_FAILED, plain(seal_open_kb(entry.kind, true)));
}

// Inputs whose time ran out: forgotten; people are told for all but the lock's.
awaitable<void> expire(Env& env) {
    auto now = env.clock->mono();
    std::vector<SealEntry> gone;
    auto& open = seal_inputs(env).open;
    for (auto it = open.begin(); it != open.end();) {
        if (it->second.until <= now) {
            gone.push_back(std::move(it->second));
            it = open.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& entry : gone) {
        if (lock_kind(entry.kind)) continue;
        co_await say(env, entry.chat, SEAL_EXPIRED, plain(seal_open_kb(entry.kind, true)));
    }
}

// Handles one envelope; true when it opened for an input of ours and went to be applied.
awaitable<bool> got(Env& env, const json& answer);

awaitable<void> poll(Env& env, bool resume) {
    std::optional<MonoTime> follow;
    if (resume) follow = env.clock->mono() + SEAL_LIFE;
    bool quick = resume;
    while (auto client = env.ctx.server()) {
        co_await expire(env);
        if (seal_inputs(env).open.empty() && (!follow || env.clock->mono() >= *follow)) break;
        auto ask = std::bind(take_envelopes, client, quick);
        quick = false;
        Taken taken = co_await on_worker(env.ctx.long_workers, std::move(ask));
        if (taken.revoked) {
            gw_refused_start(env);
            break;
        }
        if (!taken.failure.empty()) log::warning(log::ROOT, "конверт не забрал: {}", taken.failure);
        if (taken.answer && taken.answer->is_object()) {
            const json& answer = *taken.answer;
            // Only an object is an envelope; an empty text or anything else is nothing.
            if (answer.value("box", json()).is_object()) {
                bool taken_in = co_await got(env, answer);
                auto done = std::bind(acknowledge, env.ctx.server(), as_text(answer.value("code", json())));
                bool acknowledged = co_await on_worker(env.ctx.workers, std::move(done));
                // The next envelope at once only after one that was taken in: a refused
                // one that the server keeps handing out must not spin the poll.
                if (acknowledged && taken_in) continue;
                // The server delivers it again; keep asking long enough to collect it.
                if (!acknowledged) follow = env.clock->mono() + SEAL_LIFE;
            } else if (whole_number(answer.value("open", json())).value_or(0) == 0) {
                follow.reset();
            }
        }
        co_await sleep_for(SEAL_IDLE);
    }
}

}  // namespace

void seal_poll_start(Env& env, bool resume) {
    auto& inputs = seal_inputs(env);
    if (inputs.polling || !env.ctx.server()) return;
    inputs.polling = true;
    asio::co_spawn(env.ctx.loop, poll(env, resume), std::bind_front(poll_ended, &env));
}

awaitable<void> seal_got(Env& env, json answer) {
    // By reference into this frame: GCC 12 may free a temporary argument of a co_await twice.
    co_await got(env, answer);
}

namespace {

awaitable<bool> got(Env& env, const json& answer) {
    std::string code = as_text(answer.value("code", json()));
    auto& inputs = seal_inputs(env);
    // The server may deliver again before it hears the acknowledgement.
    if (!code.empty() && !inputs.handled.insert(code).second) co_return false;
    auto stored = stored_codes(env);
    auto here = inputs.open.find(code);
    // The kind is always the one stored when the input was opened, never the server's.
    std::string kind = here != inputs.open.end() ? here->second.kind : "";
    if (kind.empty() && stored.count(code)) kind = stored[code];
    if (here == inputs.open.end() && lock_kind(kind)) {
        co_await stale_lock(env);
        co_return false;
    }
    std::vector<Candidate> candidates;
    if (!kind.empty()) candidates.push_back({code, kind});
    for (const auto& [c, entry] : inputs.open)
        if (c != code) candidates.push_back({c, entry.kind});
    for (const auto& [c, k] : stored)
        if (c != code && !inputs.open.count(c)) candidates.push_back({c, k});
    if (candidates.empty()) {
        log::warning(log::ROOT, "конверт для ввода, который открывал не я: не принимаю");
        co_return false;
    }
    std::vector<std::string> codes;
    for (const auto& c : candidates) codes.push_back(c.code);
    auto open = std::bind(open_with, &env.ctx, answer.value("box", json()), std::move(codes));
    Opened opened = co_await on_worker(env.ctx.workers, std::move(open));
    if (opened.index < 0 && kind.empty()) {
        log::warning(log::ROOT, "конверт для ввода, который открывал не я: не принимаю");
        co_return false;
    }
    if (opened.index < 0) {
        log::warning(log::ROOT, "конверт не открылся");
        std::optional<std::int64_t> chat = owner_chat(env);
        // Looked up again: a handler may have forgotten the input while this waited.
        if (auto still = inputs.open.find(code); still != inputs.open.end()) {
            chat = still->second.chat;
            inputs.open.erase(still);
        }
        if (chat) tell_later(env, *chat, SEAL_BROKEN);
        co_return false;
    }
    const Candidate& match = candidates[static_cast<std::size_t>(opened.index)];
    auto mine = inputs.open.find(match.code);
    std::optional<SealEntry> entry;
    if (mine != inputs.open.end()) {
        entry = mine->second;
    } else if (lock_kind(match.kind)) {
        secrets::wipe_string(opened.plaintext);
        co_await stale_lock(env);
        co_return false;
    } else if (auto chat = owner_chat(env)) {
        // Opened before a restart: the dialog is gone, the owner hears the outcome.
        entry = SealEntry{.kind = match.kind, .chat = *chat};
    }
    if (!entry) {
        secrets::wipe_string(opened.plaintext);
        log::warning(log::ROOT, "конверт не открылся");
        co_return false;
    }
    seal_forget(env, match.kind);
    asio::co_spawn(env.ctx.loop, apply(env, std::move(*entry), std::move(opened.plaintext)), job_ended);
    co_return true;
}

}  // namespace

}  // namespace lumar::bot
