/*
 * Decides whether a shared-mode message looks like a secret, and handles it if so. key_kind checks
 * the attached file's name first, then commands, then an ordered list of case-insensitive regex
 * marks, and last the dialog's state, where looser shapes count only when that dialog waits for
 * that kind of value. key_filter runs key_kind on the text or caption and the attachment's name.
 * key_in_chat repeats the same classification, deletes the message, tells the person whether the
 * deletion worked, and opens the sealed page when the sender may use it and the kind has one.
 */
#include "agent/bot/secrets/key_filter.hpp"

#include <memory>

#include "agent/base/log.hpp"
#include "agent/base/regex.hpp"
#include "agent/base/text.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/secrets/cookie_check.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/secrets/seal_texts.hpp"
#include "agent/secrets/envelope.hpp"

namespace lumar::bot {

namespace {

// VK's access-token prefix, the suffix of Google OAuth client ids and the start of a
// Google authorization code: the platforms' own conventions.
constexpr const char* VK_TOKEN_PREFIX = "vk1\\.a\\.";
constexpr const char* GOOGLE_CLIENT_SUFFIX = "\\.apps\\.googleusercontent\\.com";
constexpr const char* GOOGLE_CODE_PREFIX = "4(?:/|%2f)";

// Every key mark is matched without regard to case.
class Pattern {
public:
    // The `true` passed to Regex is what makes the match ignore case; found() looks for a match
    // anywhere in the text, not only a whole-text match.
    explicit Pattern(const std::string& source) : regex_(source, true) {}
    bool found(std::string_view text) const { return regex_.search(text).has_value(); }

private:
    Regex regex_;
};

// One entry of the ordered mark list: the kind key_kind reports, and the pattern that gives it.
struct Mark {
    const char* kind;
    Pattern pattern;
};

// Tried in this order; the first found gives the kind.
const std::vector<Mark>& marks() {
    // The function-local static is built once, on first use, and shared by every later call.
    static const std::vector<Mark> MARKS = [] {
        std::vector<Mark> out;
        out.push_back({"vk_key", Pattern(std::string("rtmps?://|\\b") + VK_TOKEN_PREFIX +
                                         "[A-Za-z0-9._-]{8,}|\\b\\d{5,}_\\d{5,}(?:_[A-Za-z0-9]+)+\\b")});
        // rutube_manual matches a session cookie name followed by `=` or `:`, or an `eyJ`-started
        // text of two dot-separated parts with 8 or more characters each.
        out.push_back({"rutube_manual",
                       Pattern("\\b(?:jwt|refreshtoken|csrftoken)\\s*[=:]|\\beyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}")});
        out.push_back({"google_app", Pattern(std::string("client_secret|") + GOOGLE_CLIENT_SUFFIX)});
        // other matches a localhost address with a `code=` query, a `code=` that begins with the
        // Google code prefix (slash or %2f), or 6 to 12 digits, a colon, and 30 or more token
        // characters.
        out.push_back({"other", Pattern(std::string("localhost[:/]\\S*[?&]code=|[?&]code=") + GOOGLE_CODE_PREFIX +
                                        "|\\b\\d{6,12}:[A-Za-z0-9_-]{30,}\\b")});
        return out;
    }();
    return MARKS;
}

const Pattern& addtarget() {
    // Matches an /addtarget command with at least two words after it, so "/addtarget name value"
    // counts while "/addtarget name" does not.
    static const Pattern P("^/addtarget\\S*\\s+\\S+\\s+\\S");
    return P;
}

const Pattern& vk_bare_key() {
    // The whole trimmed text must be 20 or more letters, digits, `_` or `-` with at least one
    // digit; an all-letter word of that length does not count.
    static const Pattern P("^(?=.*\\d)[A-Za-z0-9_\\-]{20,}$");
    return P;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A Google answer is either anything holding `code=`, or a single unbroken word of 20 or more
// characters.
bool google_answer(std::string_view text) {
    if (text.find("code=") != std::string_view::npos) return true;
    return text.size() >= 20 && text.find_first_of(" \t\r\n") == std::string_view::npos;
}


// A kind has a sealed page when it is one of the seal KINDS; yt_url counts as one only in cloud
// mode.
bool sealed_kind(std::string_view kind, bool cloud) {
    for (auto k : secrets::seal::KINDS)
        if (k == kind) return true;
    return cloud && kind == "yt_url";
}

void log_not_deleted(const std::exception& e) {
    log::warning(log::ROOT, "ключ из чата не стёрт: {}", error_kind(e));
}

}  // namespace

std::optional<std::string> key_kind(std::string_view raw, std::string_view document,
                                    const telegram::Conversation& conversation, bool cloud) {
    // A file whose name ends in .json or contains client_secret is reported as google_app whatever
    // the text says.
    std::string name = text::ascii_lower(document);
    if (!name.empty() && (ends_with(name, ".json") || name.find("client_secret") != std::string::npos))
        return "google_app";
    std::string_view text = text::trim(raw);
    // Commands skip the marks entirely, so a key typed after any other command is not caught here;
    // only the /addtarget shape is.
    if (text.starts_with("/")) {
        if (addtarget().found(text)) return "other";
        return std::nullopt;
    }
    // The first mark that matches decides the kind, so a text matching both vk_key and other is
    // reported as vk_key.
    for (const auto& mark : marks()) {
        if (!mark.pattern.found(text)) continue;
        std::string kind = mark.kind;
        // In cloud mode an "other" match that carries `code=` becomes yt_url, which does have a
        // sealed page there.
        if (cloud && kind == "other" && text.find("code=") != std::string_view::npos) kind = "yt_url";
        return kind;
    }
    // The dialog-state checks run only when no mark matched, and they accept looser shapes because
    // the dialog is known to be waiting for that value.
    State state = state_of(conversation);
    const auto& data = conversation.data();
    if (state == State::setup_yt_code && google_answer(text)) return cloud ? "yt_url" : "other";
    if (state == State::setup_yt_app && text.starts_with("{")) return "google_app";
    if (state == State::setup_waiting || state == State::repairing_waiting) {
        // The setup dialog's platform takes precedence; a repair dialog's fix_platform is used
        // only when setup_platform is empty.
        std::string platform = data.value("setup_platform", "");
        if (platform.empty()) platform = data.value("fix_platform", "");
        if (platform == "rutube" && looks_like_cookies(text)) return "rutube_manual";
        // A bare VK key counts only when the dialog is not on the miniapp way and no vk_secret has
        // been stored yet.
        if (platform == "vk" && data.value("vk_way", "") != "miniapp" && !data.contains("vk_secret") &&
            vk_bare_key().found(text))
            return "vk_key";
    }
    return std::nullopt;
}

bool key_filter(Env& env, const telegram::Context& ctx) {
    // Outside shared mode, or for updates without a message, the filter never matches, so the
    // message reaches the ordinary handlers.
    if (!ctx.message || !env.ctx.shared_mode()) return false;
    const auto& message = *ctx.message;
    // An attachment's caption is checked when the message has no text.
    std::string_view text = message.text.empty() ? std::string_view(message.caption) : std::string_view(message.text);
    std::string_view document = message.document ? std::string_view(message.document->file_name) : std::string_view();
    return key_kind(text, document, ctx.conversation, env.ctx.cloud).has_value();
}

awaitable<void> key_in_chat(Env& env, telegram::Context& ctx) {
    const auto& message = *ctx.message;
    std::string_view text = message.text.empty() ? std::string_view(message.caption) : std::string_view(message.text);
    std::string_view document = message.document ? std::string_view(message.document->file_name) : std::string_view();
    // Falls back to "other" if key_kind now finds nothing, so the message is still deleted and
    // answered.
    std::string kind = key_kind(text, document, ctx.conversation, env.ctx.cloud).value_or("other");
    bool deleted = false;
    // The deletion comes before any reply. A failed or thrown deletion is only logged, and the
    // lead then says that the message stays.
    try {
        deleted = co_await env.bot.delete_message(message.chat.id, message.message_id);
    } catch (const std::exception& e) {
        log_not_deleted(e);
    }
    std::string lead = fmt::format(fmt::runtime(KEY_IN_CHAT), fmt::arg("gone", deleted ? KEY_IN_CHAT_GONE : KEY_IN_CHAT_STAYS));
    std::int64_t user = user_of(ctx);
    // A sender who is not the owner, or for whom only_helper holds, gets HELPER_NO and no sealed
    // page.
    if (!is_owner(env, user) || only_helper(env, user)) {
        co_await say(env, message.chat.id, lead + "\n\n" + HELPER_NO, plain());
        co_return;
    }
    // Kinds with no sealed page, "other" in particular, get only the lead.
    if (!sealed_kind(kind, env.ctx.cloud)) {
        co_await say(env, message.chat.id, lead, plain());
        co_return;
    }
    // The conversation is passed so that the sealed values come back to the dialog that was
    // waiting for them.
    co_await seal_ask(env, message.chat.id, kind, &ctx.conversation, lead);
}

}  // namespace lumar::bot
