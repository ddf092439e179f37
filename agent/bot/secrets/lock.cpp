/*
 * Runs the owner's chat dialogs around the phone lock. Each dialog first reads the lock's state
 * (opened, locked or off), then either runs a transition from lock_switch and says its
 * LockOutcome, or opens a page through lock_input or seal_open_mine and registers the returned
 * code with seal_expect. When the page's envelope comes back, lock_apply turns its fields into a
 * key and picks recovery, enable or open from the entry's kind and mode, so the mode stored when
 * the page was opened decides what the key does.
 */
#include "agent/bot/secrets/lock.hpp"

#include "agent/base/log.hpp"
#include "agent/bot/core/health_texts.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/lock_texts.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/secrets/lock_switch.hpp"
#include "agent/bot/secrets/seal_texts.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/errors.hpp"
#include "agent/secrets/lock_rules.hpp"

namespace lumar::bot {

namespace {

// Only the owner, and only in shared mode, may use the lock's button and callbacks; anyone else is
// ignored without an answer.
bool lock_may(Env& env, std::int64_t user) {
    return env.ctx.shared_mode() && owner_id(env) == user;
}

std::string where(Env& env) { return env.ctx.cloud ? LOCK_WHERE_CLOUD : LOCK_ONLY_PC; }

// The first row is a web app button to the page's address; the recovery callback row is added only
// when `recover` is set.
telegram::InlineKeyboard lock_kb(const std::string& address, const char* text, bool recover) {
    telegram::InlineKeyboard kb;
    kb.rows.push_back({telegram::InlineButton::app(text, address)});
    if (recover) kb.rows.push_back({telegram::InlineButton::callback(LOCK_RECOVER_BUTTON, "lock:recover")});
    return kb;
}

// Reads the public half of this computer's seal pair; it is called through on_worker, off the
// event loop.
std::string pub_of(app::AgentContext* ctx) { return seal_pair(*ctx)["pub"].get<std::string>(); }

// Opens the lock page's input in the mode; nothing when it did not open (the person
// has been told).
awaitable<std::optional<json>> lock_input(Env& env, std::int64_t chat, std::string mode) {
    if (!env.ctx.server()) {
        co_await say(env, chat, LOCK_NO_LINK, plain());
        co_return std::nullopt;
    }
    // Any earlier pending lock input is dropped first, so only the newest page's code is expected.
    seal_forget(env, std::string(LOCK_KEY));
    std::optional<json> answer;
    std::string failure;
    try {
        answer = co_await seal_open_mine(env, LOCK_KEY, where(env), mode);
    } catch (const std::exception& e) {
        failure = error_kind(e);
    }
    if (!failure.empty()) {
        log::warning(log::ROOT, "ввод замка не открылся: {}", failure);
        co_await say(env, chat, LOCK_NO_LINK, plain());
        co_return std::nullopt;
    }
    // A page answer without string "url" and "code" fields is reported to the person as
    // LOCK_FP_BAD.
    if (!answer || !answer->value("url", json()).is_string() || !answer->value("code", json()).is_string()) {
        log::warning(log::ROOT, "ключ страницы замка не совпал с ключом компьютера");
        co_await say(env, chat, LOCK_FP_BAD, plain());
        co_return std::nullopt;
    }
    // The entry keeps the mode ("open" or "enable"), which lock_apply later uses to decide between
    // lock_open and lock_enable.
    SealEntry entry{.kind = LOCK_KEY, .chat = chat, .mode = mode};
    std::string code = (*answer)["code"].get<std::string>();
    co_await seal_expect(env, std::move(code), std::move(entry));
    co_return answer;
}

}  // namespace

// Sends the button that opens the lock from the phone, after the lead.
awaitable<bool> lock_offer(Env& env, std::int64_t chat, std::string lead, bool recover) {
    // lock_input has already told the person when the page did not open, so a false return here
    // needs no further message.
    auto answer = co_await lock_input(env, chat, "open");
    if (!answer) co_return false;
    std::string text = lead.empty() ? std::string(LOCK_OPEN_ASK) : lead + "\n\n" + LOCK_OPEN_ASK;
    // The recovery button is shown only in cloud mode, since lock_recover_ask answers with
    // LOCK_ONLY_PC elsewhere.
    auto kb = lock_kb((*answer)["url"].get<std::string>(), LOCK_OPEN_BUTTON, recover && env.ctx.cloud);
    auto options = plain(std::move(kb));
    try {
        co_await env.bot.send_message(chat, std::move(text), std::move(options));
    } catch (const std::exception& e) {
        // A button Telegram answered too late for may well be in the chat.
        if (maybe_delivered(e)) co_return true;
        log::warning(log::ROOT, "кнопка замка не ушла: {}", error_kind(e));
        co_return false;
    }
    co_return true;
}

namespace {

telegram::SendOptions with_keyboard(Env& env) {
    return plain(kb(kb_health(env), locked(env) && env.ctx.shared_mode()));
}

// Outcomes with empty text are not sent; `keyboard` decides whether the health keyboard goes with
// the reply.
awaitable<void> say_outcome(Env& env, std::int64_t chat, LockOutcome outcome) {
    if (outcome.text.empty()) co_return;
    telegram::SendOptions options = outcome.keyboard ? with_keyboard(env) : plain();
    co_await say(env, chat, std::move(outcome.text), std::move(options));
}

// A lock:menu press switches an opened lock straight off, offers the opening button for a locked
// one, and otherwise starts switching it on.
awaitable<void> lock_menu(Env& env, std::int64_t chat) {
    if (lock_opened(env)) {
        LockOutcome outcome = co_await lock_disable(env);
        co_await say_outcome(env, chat, std::move(outcome));
        co_return;
    }
    if (locked(env)) {
        std::string lead = LOCK_SAID;
        // Off the cloud, the lead adds that the lock can be opened only on this computer.
        if (!env.ctx.cloud) lead += std::string("\n\n") + LOCK_ONLY_PC;
        co_await lock_offer(env, chat, lead, true);
        co_return;
    }
    // Switching on is refused while the relay reports a live stream, checked on a worker before
    // any page is opened.
    if (env.ctx.relay) {
        auto relay = env.ctx.relay;
        auto live = std::bind(&relay::Relay::is_live, relay);
        if (co_await on_worker(env.ctx.workers, std::move(live))) {
            co_await say(env, chat, LOCK_BUSY, plain());
            co_return;
        }
    }
    auto answer = co_await lock_input(env, chat, "enable");
    if (!answer) co_return;
    // The page text shows the fingerprint of this computer's public key, so the owner can compare
    // it with the one the page shows.
    auto read_pub = std::bind(pub_of, &env.ctx);
    std::string pub = co_await on_worker(env.ctx.workers, std::move(read_pub));
    std::string text = fmt::format(fmt::runtime(LOCK_ABOUT), fmt::arg("fp", secrets::seal::fingerprint(pub)));
    auto kb = lock_kb((*answer)["url"].get<std::string>(), LOCK_ENABLE_BUTTON, false);
    co_await say(env, chat, std::move(text), plain(kb));
}

// Cloud mode only: the recovery code through a sealed page of its own.
awaitable<void> lock_recover_ask(Env& env, std::int64_t chat) {
    if (!env.ctx.cloud) {
        co_await say(env, chat, LOCK_ONLY_PC, plain());
        co_return;
    }
    // Nothing is said when the lock is no longer locked; the press is simply dropped.
    if (!locked(env)) co_return;
    std::optional<json> answer;
    try {
        answer = co_await seal_open_mine(env, LOCK_RECOVER, "Код восстановления");
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "ввод замка не открылся: {}", error_kind(e));
    }
    if (!answer || !answer->value("url", json()).is_string() || !answer->value("code", json()).is_string()) {
        co_await say(env, chat, LOCK_NO_LINK, plain());
        co_return;
    }
    // The recovery entry has no mode; lock_apply recognises it by its kind alone.
    SealEntry entry{.kind = LOCK_RECOVER, .chat = chat};
    std::string code = (*answer)["code"].get<std::string>();
    co_await seal_expect(env, std::move(code), std::move(entry));
    telegram::InlineKeyboard kb;
    // Unlike the lock's own pages, the recovery page is a plain link button, not a web app button.
    kb.rows.push_back({telegram::InlineButton::link(SEAL_BUTTON, (*answer)["url"].get<std::string>())});
    co_await say(env, chat, LOCK_RECOVER_HOW, plain(kb));
}

}  // namespace

awaitable<void> lock_refuse(Env& env, std::int64_t chat, std::int64_t) {
    // A helper's chat is told that only the owner can open the lock, and no button is sent there.
    if (helper_chat(env, chat)) {
        co_await say(env, chat, LOCK_HELPER, plain());
        co_return;
    }
    co_await lock_offer(env, chat, LOCK_SAID, false);
}

// The keyboard button answers by state: the opened lock's closing time, the opening button with
// recovery, or the lock-off text.
awaitable<void> btn_unlock(Env& env, telegram::Context& ctx) {
    if (!lock_may(env, user_of(ctx))) co_return;
    std::int64_t chat = ctx.chat_id();
    if (lock_opened(env)) {
        std::string text = fmt::format(fmt::runtime(LOCK_OPENED), fmt::arg("until", lock_until(env)));
        co_await say(env, chat, std::move(text), with_keyboard(env));
    } else if (locked(env)) {
        co_await lock_offer(env, chat, "", true);
    } else {
        co_await say(env, chat, LOCK_OFF_TEXT, with_keyboard(env));
    }
}

awaitable<void> cb_lock(Env& env, telegram::Context& ctx) {
    // The callback is answered before any checks, so the button's spinner stops for every presser,
    // even ones who are then ignored.
    co_await telegram::answer_quietly(env.bot, ctx.callback->id);
    if (!lock_may(env, user_of(ctx)) || !ctx.message) co_return;
    const std::string& data = ctx.callback->data;
    if (data == "lock:menu") {
        co_await lock_menu(env, ctx.chat_id());
    } else if (data == "lock:recover") {
        co_await lock_recover_ask(env, ctx.chat_id());
    }
}

awaitable<void> lock_apply(Env& env, SealEntry entry, json fields) {
    if (entry.kind == LOCK_RECOVER) {
        // On the cloud, recovery codes come only through the envelope; on this computer they come
        // only through the settings page, so an envelope of this kind here is logged and dropped.
        if (!env.ctx.cloud) {
            log::warning(log::ROOT, "код восстановления пришёл конвертом на ПК: не принимаю");
            co_return;
        }
        std::optional<secrets::SecretBytes> key;
        // A LockError while parsing is treated as no key and told as a bad code; other exceptions
        // leave the coroutine.
        try {
            key = secrets::lock::parse_recovery(fields.value("code", ""));
        } catch (const secrets::LockError&) {
            key.reset();
        }
        if (!key) {
            co_await say(env, entry.chat, LOCK_CODE_BAD, plain());
            co_return;
        }
        LockOutcome outcome = co_await lock_recover(env, std::move(*key));
        co_await say_outcome(env, entry.chat, std::move(outcome));
        co_return;
    }
    std::optional<secrets::SecretBytes> key;
    try {
        key = secrets::lock::key_from_page(fields.value("key", ""));
    } catch (const secrets::LockError&) {
        key.reset();
    }
    if (!key) {
        co_await say(env, entry.chat, LOCK_FAILED, plain());
        co_return;
    }
    LockOutcome outcome;
    // Any mode other than "enable", including the empty mode, opens the lock.
    if (entry.mode == "enable") {
        outcome = co_await lock_enable(env, std::move(*key));
    } else {
        outcome = co_await lock_open(env, std::move(*key));
    }
    co_await say_outcome(env, entry.chat, std::move(outcome));
}

}  // namespace lumar::bot
