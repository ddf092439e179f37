/*
 * Binds the YouTube channel's persistent stream id into the vault's YouTube record. yt_pick_stream
 * lists streams on a worker: with none it makes one and stores it, with exactly one valid id it
 * stores that, and with several it sends a "yts:" keyboard. cb_yt_stream handles a press of that
 * keyboard and cmd_yt_stream takes an id typed after the command. Every path writes through
 * store_stream, which rewrites the record under the vault's write lock and then refreshes the
 * agent. Each YouTube and vault call runs on a worker, and the replies go out on the event loop.
 */
#include "agent/bot/connect/youtube_stream.hpp"

#include <spdlog/fmt/fmt.h>

#include <optional>
#include <vector>

#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/connect/youtube_texts.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/platforms/youtube.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::bot {

namespace {

using platforms::YouTubeStreamRow;
using telegram::InlineButton;
using telegram::InlineKeyboard;

constexpr std::size_t BUTTONS_MAX = 8;
constexpr std::size_t TITLE_MAX = 48;
constexpr const char* PREFIX = "yts:";
constexpr const char* NONE = "none";
// Telegram takes at most 64 bytes of callback data.
constexpr std::size_t DATA_MAX = 64;

// A stream id as YouTube makes them; anything else is not put into a button or the vault.
bool stream_id_ok(std::string_view id) {
    // With the 4-byte "yts:" prefix the id may be at most 60 bytes, so the button's data fits the
    // 64-byte limit; only ASCII letters, digits, '-' and '_' pass.
    if (id.empty() || std::string_view(PREFIX).size() + id.size() > DATA_MAX) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Null when no YouTube platform is registered, or when the registered client is not a
// platforms::YouTube.
std::shared_ptr<platforms::YouTube> youtube_client(app::Agent* agent) {
    auto clients = agent->platforms();
    auto it = clients.find(platforms::YOUTUBE);
    if (it == clients.end()) return nullptr;
    return std::dynamic_pointer_cast<platforms::YouTube>(it->second);
}

// ok separates a failed listing from a successful empty one, so the caller never makes a new
// stream just because the listing failed.
struct Listed {
    bool ok = false;
    std::vector<YouTubeStreamRow> rows;
};

Listed list_streams(app::Agent* agent) {
    auto youtube = youtube_client(agent);
    if (!youtube) return {};
    try {
        return {true, youtube->list_streams()};
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "список потоков YouTube не получен: {}", error_kind(e));
        return {};
    }
}

// A failure is logged by its kind only and returns nullopt, which the caller reports as
// YT_STREAM_NONE.
std::optional<YouTubeStreamRow> make_stream(app::Agent* agent) {
    auto youtube = youtube_client(agent);
    if (!youtube) return std::nullopt;
    try {
        return youtube->make_stream();
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "постоянный поток YouTube не заведён: {}", error_kind(e));
        return std::nullopt;
    }
}

// The stream id in the YouTube record; an empty id removes it.
void store_stream(app::Agent* agent, std::string id) {
    {
        // The lock spans the read, the edit and the put, so the other fields of the record, such
        // as the token, are written back as they were read.
        std::lock_guard hold(secrets::Vault::write_lock());
        auto record = agent->vault().get(platforms::YOUTUBE).value_or(json::object());
        // A missing or non-object record becomes an empty object, and whatever was stored there is
        // replaced.
        if (!record.is_object()) record = json::object();
        if (id.empty()) {
            record.erase("stream_id");
        } else {
            record["stream_id"] = id;
        }
        agent->vault().put(platforms::YOUTUBE, record);
    }
    // The refresh is called only once the lock's scope has ended.
    agent->refresh();
}

// A YouTube record with a Google login in it: a stream id alone would make a record that
// shows as connected and is tried at every broadcast, though nothing can sign in.
bool youtube_signed_in(app::Agent* agent) {
    auto record = agent->vault().get(platforms::YOUTUBE);
    if (!record || !record->is_object()) return false;
    auto token = record->find("token");
    // The token must be an object with a non-empty refresh_token; a token without one counts as
    // not signed in.
    return token != record->end() && token->is_object() && !lumar::json::str(*token, "refresh_token").empty();
}

awaitable<void> store_on_worker(Env& env, std::string id) {
    // The bound call holds the raw agent pointer and its own copy of the id, which is moved in.
    auto store = std::bind(store_stream, env.ctx.agent.get(), std::move(id));
    co_await on_worker(env.ctx.workers, std::move(store));
}

InlineKeyboard streams_kb(const std::vector<YouTubeStreamRow>& rows) {
    InlineKeyboard out;
    for (const auto& row : rows) {
        // At most 8 stream buttons are made; invalid ids are skipped without counting, and the
        // "none" button is always added last.
        if (out.rows.size() == BUTTONS_MAX) break;
        if (!stream_id_ok(row.id)) continue;
        out.rows.push_back({InlineButton::callback("🔑 " + utf8::cut(row.title, TITLE_MAX), PREFIX + row.id)});
    }
    out.rows.push_back({InlineButton::callback(YT_STREAM_NEW_EACH, std::string(PREFIX) + NONE)});
    return out;
}

}  // namespace

awaitable<void> yt_pick_stream(Env& env, std::int64_t chat) {
    if (!env.ctx.agent) co_return;
    auto list = std::bind(list_streams, env.ctx.agent.get());
    auto listed = co_await on_worker(env.ctx.workers, std::move(list));
    // A failed listing ends silently, with nothing sent to the chat.
    if (!listed.ok) co_return;
    if (listed.rows.empty()) {
        auto make = std::bind(make_stream, env.ctx.agent.get());
        auto made = co_await on_worker(env.ctx.workers, std::move(make));
        if (made && stream_id_ok(made->id)) {
            co_await store_on_worker(env, made->id);
            co_await say(env, chat, YT_STREAM_MADE, plain());
        } else {
            co_await say(env, chat, YT_STREAM_NONE, plain());
        }
        co_return;
    }
    // A single row with an invalid id falls through to the keyboard, which then holds only the
    // "none" button.
    if (listed.rows.size() == 1 && stream_id_ok(listed.rows[0].id)) {
        co_await store_on_worker(env, listed.rows[0].id);
        // The title is escaped because the text is sent as HTML.
        co_await say(env, chat, fmt::format(fmt::runtime(YT_STREAM_FOUND), html_escape(listed.rows[0].title)), html());
        co_return;
    }
    co_await say(env, chat, YT_STREAM_ASK, plain(streams_kb(listed.rows)));
}

awaitable<void> cb_yt_stream(Env& env, telegram::Context& ctx) {
    // Drops the "yts:" prefix; "yts:none" yields "none".
    std::string id = ctx.callback->data.substr(std::string_view(PREFIX).size());
    if (!env.ctx.agent) co_return;
    if (id == NONE) {
        // An empty id erases stream_id from the record.
        co_await store_on_worker(env, "");
        co_await reply(env, ctx, YT_STREAM_DROPPED, plain());
        co_return;
    }
    if (!stream_id_ok(id)) co_return;
    co_await store_on_worker(env, id);
    co_await reply(env, ctx, YT_STREAM_BOUND, plain());
}

awaitable<void> cmd_yt_stream(Env& env, telegram::Context& ctx) {
    std::string id(text::trim_white(ctx.message->command_args()));
    if (id.empty() || !stream_id_ok(id)) {
        co_await reply(env, ctx, YT_STREAM_WHICH, plain());
        co_return;
    }
    if (!env.ctx.agent) co_return;
    auto signed_in = std::bind(youtube_signed_in, env.ctx.agent.get());
    // Unlike the automatic pick, a typed id is stored only when the record already holds a Google
    // login.
    if (!co_await on_worker(env.ctx.workers, std::move(signed_in))) {
        co_await reply(env, ctx, YT_STREAM_NO_LOGIN, plain());
        co_return;
    }
    co_await store_on_worker(env, id);
    co_await reply(env, ctx, YT_STREAM_KEPT, plain());
}

}  // namespace lumar::bot
