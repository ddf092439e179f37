/*
 * Answers the page's POSTs and its status read. answer_post reads the raw body as an object and
 * dispatches on the exact path; most handlers first check the body's members (a fixed list of
 * names, a real boolean, a length limit), then whether the matching PageContext function was
 * given, and only then call it. A UserError's text is cut and answered with 400; any other failure
 * is logged by kind only and answered with a fixed text and 500. Nothing is kept between calls.
 */
#include "agent/local/page_routes.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>

#include "agent/base/errors.hpp"
#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/local/texts.hpp"

namespace lumar::local {

namespace {

using nlohmann::json;

// The only names a request may give; anything else is refused before an agent function runs.
constexpr std::array KEY_KINDS{"vk_key", "vk_group", "rutube_manual", "google_app", "image_key"};
constexpr std::array CONNECT{"youtube", "rutube"};
constexpr std::array HOLD{"youtube", "rutube", "vk"};

constexpr std::size_t PAIR_CODE_MAX = 40;
constexpr std::size_t RECOVERY_CODE_MAX = 200;
constexpr std::size_t ERROR_MAX = 300;
constexpr std::size_t UPDATE_ERROR_MAX = 160;
constexpr std::size_t STATE_ERROR_MAX = 200;

template <std::size_t N>
bool one_of(const std::array<const char*, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// A member as text, the way the person typed it; missing or null is empty.
std::string as_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    // Other types are dumped compact, non-ASCII left unescaped and invalid UTF-8 replaced rather
    // than thrown on: 42 becomes "42", true becomes "true".
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string member_text(const json& body, const char* name) {
    auto it = body.find(name);
    return it == body.end() ? std::string() : as_text(*it);
}

Reply error(int status, std::string text) { return {status, json{{"error", std::move(text)}}}; }

Reply done(std::string note) { return {200, json{{"ok", true}, {"note", std::move(note)}}}; }

// Only the kind of an unexpected failure is logged: its text might quote an entered value.
void log_failure(std::string_view path, const std::exception_ptr& failure) {
    log::warning("local", "страница: {} не удалось: {}", path, error_kind(failure));
}

// The agent call rule: a refusal written for people is shown, anything else is not.
template <class Call>
Reply agent_call(std::string_view path, Call&& call, std::string_view login_host) {
    try {
        PageAnswer answer = call();
        Reply reply = done(std::move(answer.note));
        // The address is kept only when it passes is_login_url for this host; otherwise the reply
        // carries the note alone.
        if (is_login_url(answer.url, login_host)) reply.body["url"] = std::move(answer.url);
        return reply;
    } catch (const UserError& e) {
        return error(400, utf8::cut(e.what(), ERROR_MAX));
    } catch (...) {
        log_failure(path, std::current_exception());
        return error(500, texts::FAILED);
    }
}

template <class Call>
Reply lock_call(std::string_view path, bool present, Call&& call) {
    // Checked before the try, so an absent function gets NOT_HERE and 400, not FAILED.
    if (!present) return error(400, texts::NOT_HERE);
    try {
        return done(call());
    } catch (const UserError& e) {
        return error(400, utf8::cut(e.what(), ERROR_MAX));
    } catch (...) {
        log_failure(path, std::current_exception());
        return error(500, texts::FAILED);
    }
}

Reply pair(const PageContext& context, const json& body) {
    // Trimmed before cutting, so surrounding blanks don't count towards the 40; an empty code and
    // an absent pair_code get the same answer.
    std::string code = utf8::cut(text::trim(member_text(body, "code")), PAIR_CODE_MAX);
    if (code.empty() || !context.pair_code) return error(400, texts::PAIR_EMPTY);
    try {
        return done(context.pair_code(code));
    } catch (const UserError& e) {
        return error(400, utf8::cut(e.what(), ERROR_MAX));
    } catch (...) {
        log_failure("/pair", std::current_exception());
        return error(500, texts::FAILED);
    }
}

Reply keys(const PageContext& context, const json& body, std::string_view login_host) {
    std::string kind = member_text(body, "kind");
    auto fields = body.find("fields");
    // These checks run before the presence check, so a malformed request is refused as such even
    // where keys_put is absent.
    if (!one_of(KEY_KINDS, kind) || fields == body.end() || !fields->is_object()) {
        return error(400, texts::KEYS_REFUSED);
    }
    if (!context.keys_put) return error(400, texts::NOT_HERE);
    std::map<std::string, std::string> values;
    // Each value becomes text through as_text, so {"id": 123} reaches keys_put as "123".
    for (const auto& [name, value] : fields->items()) values[name] = as_text(value);
    return agent_call("/keys", [&] { return context.keys_put(kind, values); }, login_host);
}

Reply connect(const PageContext& context, const json& body, std::string_view login_host) {
    std::string name = member_text(body, "name");
    if (!one_of(CONNECT, name)) return error(400, texts::CONNECT_REFUSED);
    if (!context.connect) return error(400, texts::NOT_HERE);
    return agent_call("/connect", [&] { return context.connect(name); }, login_host);
}

Reply hold(const PageContext& context, const json& body, std::string_view login_host) {
    std::string name = member_text(body, "name");
    auto stop = body.find("stop");
    // stop must be a JSON boolean; the string "true" is refused.
    if (!one_of(HOLD, name) || stop == body.end() || !stop->is_boolean()) return error(400, texts::HOLD_REFUSED);
    if (!context.hold) return error(400, texts::NOT_HERE);
    bool stopping = stop->get<bool>();
    // hold gives only a note; wrapping it with an empty url lets agent_call apply the same failure
    // rule, and no link is ever added.
    return agent_call("/hold", [&] { return PageAnswer{context.hold(name, stopping)}; }, login_host);
}

Reply lock_recover(const PageContext& context, const json& body) {
    // Unlike /pair, the code is neither trimmed nor checked for emptiness before the call.
    std::string code = utf8::cut(member_text(body, "code"), RECOVERY_CODE_MAX);
    return lock_call("/lock_recover", bool(context.lock_recover), [&] { return context.lock_recover(code); });
}

Reply lock_reset(const PageContext& context, const json& body) {
    auto sure = body.find("sure");
    // Only JSON true confirms; "true" or 1 is refused.
    if (sure == body.end() || *sure != json(true)) return error(400, texts::RESET_UNSURE);
    return lock_call("/lock_reset", bool(context.lock_reset), [&] { return context.lock_reset(); });
}

// A manual update always answers with a note: what the check found, or why it failed.
Reply update(const PageContext& context) {
    if (!context.do_update) return error(400, texts::NOT_HERE);
    std::string note;
    try {
        note = context.do_update();
    } catch (const UserError& e) {
        note = texts::UPDATE_FAILED + utf8::cut(e.what(), UPDATE_ERROR_MAX);
    } catch (...) {
        log_failure("/update", std::current_exception());
        note = texts::FAILED;
    }
    // Even a failure answers 200, and the body has no ok member, only the note.
    return {200, json{{"note", std::move(note)}}};
}

json body_object(std::string_view body) {
    auto parsed = lumar::json::try_parse(body);
    // Unparseable text and JSON that is not an object, such as an array, both become an empty
    // object, so every member reads as missing.
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return json::object();
}

}  // namespace

std::size_t body_limit(std::string_view path) { return path == "/keys" ? KEYS_MAX : BODY_MAX; }

bool is_login_url(std::string_view url, std::string_view login_host) {
    std::string prefix = "https://" + std::string(login_host) + "/";
    if (login_host.empty() || !url.starts_with(prefix)) return false;
    return std::none_of(url.begin() + prefix.size(), url.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>';
    });
}

std::optional<Reply> answer_post(const PageContext& context, std::string_view path, std::string_view raw,
                                 std::string_view login_host) {
    // The body is parsed before the path is looked at, also for /update, which ignores it, and for
    // unknown paths.
    json body = body_object(raw);
    if (path == "/save") return error(404, texts::SAVE_REFUSED);
    if (path == "/pair") return pair(context, body);
    if (path == "/keys") return keys(context, body, login_host);
    if (path == "/connect") return connect(context, body, login_host);
    if (path == "/hold") return hold(context, body, login_host);
    if (path == "/lock_recover") return lock_recover(context, body);
    if (path == "/lock_reset") return lock_reset(context, body);
    if (path == "/update") return update(context);
    return std::nullopt;
}

json read_state(const PageContext& context) {
    if (!context.status) return json::object();
    try {
        return context.status();
    } catch (const std::exception& e) {
        // Unlike the POST handlers, any std::exception's text is sent here, cut to 200; an absent
        // status function gives an empty map.
        return json{{"error", utf8::cut(e.what(), STATE_ERROR_MAX)}};
    } catch (...) {
        return json{{"error", texts::FAILED}};
    }
}

}  // namespace lumar::local
