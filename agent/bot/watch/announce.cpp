/*
 * Announces in chosen group chats that a broadcast part has started. announce_loop calls
 * announce_tick every ANN_EVERY, and announce_tick lets only one tick run at a time through
 * watch.announcing. tick needs shared mode, a relay and an agent, and at least one target chat. It
 * keeps the covers, then needs the relay to be live with some platform pusher up for at least
 * SETTLE. It picks the current plan part, or else the last broadcast, and sends to each chat not
 * yet served while the part is inside its time window. Progress lives in the announce_done meta
 * record: cur, sent, tries and the finished part ids. File copies, relay queries and cover reads
 * run on workers.
 */
#include "agent/bot/watch/announce.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/plan/plan.hpp"
#include "agent/bot/plan/plan_state.hpp"
#include "agent/plan/parts.hpp"
#include "agent/bot/watch/watch_texts.hpp"

namespace lumar::bot {

namespace {

namespace fs = std::filesystem;
using telegram::InlineButton;
using telegram::InlineKeyboard;

// This meta key holds `cur` (the part now being announced), `sent` (chat ids already served for
// it), `tries` and `ids` (finished parts).
constexpr const char* DONE = "announce_done";
// Telegram limits a photo caption to 1024 characters; the text is measured here with utf8::count.
constexpr std::size_t CAPTION_MAX = 1024;
// Only these platforms are recognised. Their order sets the order of links and buttons, and links
// for any other platform are dropped.
constexpr std::array<std::pair<const char*, const char*>, 3> LABELS = {
    {{"youtube", "▶️ YouTube"}, {"rutube", "🟣 RUTUBE"}, {"vk", "🔵 VK"}}};

fs::path covers_folder(Env& env) { return env.ctx.home / "run" / "announce"; }

// Only JSON numbers count; strings, null and missing values give nullopt.
std::optional<double> seconds_of(const json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

AnnPart part_from(const json& view, std::string id) {
    AnnPart part;
    part.id = std::move(id);
    part.title = as_text(view.value("title", json()));
    part.when = seconds_of(view.value("when", json()));
    // When `when` is absent or not a number, `start` is used instead.
    if (!part.when) part.when = seconds_of(view.value("start", json()));
    auto links = view.value("links", json::object());
    for (const auto& [name, label] : LABELS) {
        std::string link = links.is_object() ? as_text(links.value(name, json())) : "";
        // Only http and https links are kept; anything else is dropped silently.
        if (link.starts_with("http://") || link.starts_with("https://")) part.links.emplace_back(name, link);
    }
    part.cover = as_text(view.value("cover", json()));
    return part;
}

const char* label_of(const std::string& platform) {
    for (const auto& [name, label] : LABELS) {
        if (platform == name) return label;
    }
    return "";
}

// Each field of the stored record is repaired to the type later code reads, so the get<int> and
// array walks in tick cannot fail on a missing or damaged record.
json done_record(Env& env) {
    auto done = meta(env, DONE);
    if (!done.is_object()) done = json::object();
    if (!done.contains("sent") || !done["sent"].is_array()) done["sent"] = json::array();
    if (!done.contains("ids") || !done["ids"].is_array()) done["ids"] = json::array();
    // operator[] inserts null for a missing key, and null is not an integer, so tries becomes 0.
    if (!done["tries"].is_number_integer()) done["tries"] = 0;
    return done;
}

// Entries are compared as text, because chat ids and part ids are stored as strings.
bool listed(const json& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&id](const json& v) { return as_text(v) == id; });
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The cover's bytes when it exists and is not empty.
std::string cover_bytes(std::string path) {
    std::error_code ec;
    // The error_code overloads make a missing or unreadable file give an empty result instead of
    // throwing. An empty result sends the announcement as text only.
    if (path.empty() || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) return "";
    return read_file(path);
}

// These thin wrappers let std::bind carry relay calls to a worker thread.
bool announce_live_now(relay::Relay* relay) { return relay->is_live(); }
std::map<std::string, relay::PusherHealth> announce_health_now(relay::Relay* relay) { return relay->pusher_health(); }

// A part's cover as the announcement will use it: its copy in the folder when there is
// one, else the part's own.
std::string cover_of(const fs::path& folder, const std::string& id, const std::string& own) {
    // With an empty id the folder is not consulted and the part's own path is used.
    if (id.empty()) return own;
    std::error_code ec;
    auto copy = folder / (id + ".jpg");
    return fs::exists(copy, ec) ? copy.string() : own;
}

// Parts with a cover, by id: every part of the plan, else the last broadcast.
using Covers = std::vector<std::pair<std::string, std::string>>;

// Copies the cover of every part that has none in the folder yet: a later part made the
// same evening may overwrite a working cover file, and each part is announced with its own.
void keep_covers(fs::path folder, Covers parts) {
    for (const auto& [id, cover] : parts) {
        // Entries with no id or no cover are skipped.
        if (id.empty() || cover.empty()) continue;
        std::error_code ec;
        // An existing copy is never replaced here, so the first cover kept for a part stays its
        // cover.
        if (fs::exists(folder / (id + ".jpg"), ec)) continue;
        // keep_cover also prunes older .jpg files in the folder beyond its keep count.
        keep_cover(cover, folder, id);
    }
}

Covers covers_to_keep(Env& env, const std::optional<AnnPart>& current) {
    Covers out;
    json stored = plan_load(env);
    // Parts are taken in plan::ordered order, and only those with a cover.
    for (const auto& part : plan::ordered(stored)) {
        std::string cover = as_text(part.value("cover", json()));
        if (!cover.empty()) out.emplace_back(plan::id_of(part), std::move(cover));
    }
    // The current part is the fallback only when the plan gave no covered part at all.
    if (out.empty() && current && !current->cover.empty()) out.emplace_back(current->id, current->cover);
    return out;
}

bool mentions_button(const std::string& what) {
    std::string low = what;
    // An error text containing "button" in any letter case counts as a refusal of the buttons.
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
    return low.find("button") != std::string::npos;
}

// One send: the photo with its caption when there is a cover and the text fits, else
// the message. Throws what Telegram said.
awaitable<void> send_one(Env& env, std::int64_t chat, std::string text, const std::string& photo,
                         telegram::Markup markup, std::optional<std::chrono::milliseconds> limit) {
    // A text longer than the caption limit drops the photo instead of being cut.
    if (!photo.empty() && utf8::count(text) <= CAPTION_MAX) {
        auto options = plain(std::move(markup));
        // A given limit overrides both default timeouts.
        options.timeout = limit.value_or(ANN_PHOTO_TIMEOUT);
        co_await env.bot.send_photo(chat, photo, std::move(text), std::move(options), "cover.jpg");
    } else {
        auto options = plain(std::move(markup));
        options.timeout = limit.value_or(ANN_TEXT_TIMEOUT);
        co_await env.bot.send_message(chat, std::move(text), std::move(options));
    }
}

// True when the chat got the announcement, with buttons or, where buttons are refused,
// with the links in the text. A send Telegram answered too late for counts as got: the
// chat must not see the same announcement twice.
awaitable<bool> send_to(Env& env, std::int64_t chat, const AnnPart& part, const std::string& text,
                        const std::string& photo, std::optional<std::chrono::milliseconds> limit) {
    std::string failure;
    bool buttons_refused = false;
    try {
        // With no links there are no buttons to send, so the text goes out plain.
        if (part.links.empty()) {
            std::string linked = with_links(text, part);
            telegram::Markup none;
            co_await send_one(env, chat, std::move(linked), photo, std::move(none), limit);
        } else {
            telegram::Markup buttons = ann_buttons(part);
            co_await send_one(env, chat, text, photo, std::move(buttons), limit);
        }
        co_return true;
    } catch (const std::exception& e) {
        // A send that may have arrived counts as delivered, so that chat is not sent to again.
        if (maybe_delivered(e)) {
            log::warning(log::ROOT, "оповещение в чат: Телеграм не ответил вовремя ({}), считаю отправленным",
                         error_kind(e));
            co_return true;
        }
        failure = e.what();
        // The link-only fallback happens only when buttons were sent and the error mentions them.
        // Otherwise only the error kind is kept for the log.
        buttons_refused = !part.links.empty() && mentions_button(failure);
        if (!buttons_refused) failure = error_kind(e);
    }
    if (buttons_refused) {
        // The raw error is cut to 200 characters for the log.
        log::warning(log::ROOT, "кнопки оповещения не прошли, шлю ссылками: {}", utf8::cut(failure, 200));
        try {
            std::string linked = with_links(text, part);
            telegram::Markup none;
            co_await send_one(env, chat, std::move(linked), photo, std::move(none), limit);
            co_return true;
        } catch (const std::exception& e) {
            if (maybe_delivered(e)) co_return true;
            failure = error_kind(e);
        }
    }
    log::warning(log::ROOT, "оповещение в чат не ушло: {}", failure);
    co_return false;
}

awaitable<bool> tick(Watch& watch) {
    Env& env = watch.env;
    // Outside shared mode, or without a relay or agent, the tick does nothing and reports false.
    if (!env.ctx.shared_mode() || !env.ctx.relay || !env.ctx.agent) co_return false;
    auto targets = ann_targets(env);
    if (targets.empty()) co_return false;
    auto part = ann_part(env);
    // Covers are kept before the live check, so copies exist even for parts that are never
    // announced.
    auto keep = std::bind(keep_covers, covers_folder(env), covers_to_keep(env, part));
    co_await on_worker(env.ctx.workers, std::move(keep));
    auto ask_live = std::bind(announce_live_now, env.ctx.relay.get());
    // is_live runs on a worker; a relay that is not live ends the tick here.
    if (!co_await on_worker(env.ctx.workers, std::move(ask_live))) co_return false;
    auto ask_health = std::bind(announce_health_now, env.ctx.relay.get());
    auto health = co_await on_worker(env.ctx.workers, std::move(ask_health));
    // The health check comes first, so relay health is queried even when no part is found.
    if (!accepted(health) || !part) co_return false;

    auto done = done_record(env);
    // The tick skips a part with no id, one already listed as finished, one with no links, or one
    // outside its time window.
    if (part->id.empty() || listed(done["ids"], part->id) || part->links.empty() ||
        !in_window(*part, env.clock->wall())) {
        co_return false;
    }
    // A new part resets the round: when the plan moves from part a to part b, the chats served for
    // a are forgotten and tries starts again.
    if (as_text(done.value("cur", json())) != part->id) {
        done["cur"] = part->id;
        done["sent"] = json::array();
        done["tries"] = 0;
    }
    std::vector<AnnChat> chats;
    for (const auto& chat : targets) {
        // Chat ids are compared as decimal strings, matching how they are saved.
        if (!listed(done["sent"], std::to_string(chat.id))) chats.push_back(chat);
    }
    if (chats.empty()) co_return false;
    // The try is counted and saved before sending, so an attempt cut short still counts toward
    // TRIES.
    int tries = done["tries"].get<int>() + 1;
    done["tries"] = tries;
    co_await set_meta(env, DONE, done);

    // The time shown is the local time of sending, not the part's planned time.
    std::string text = ann_text(*part, env.clock->local_now());
    std::string photo;
    if (!part->cover.empty()) {
        auto read = std::bind(cover_bytes, cover_of(covers_folder(env), part->id, part->cover));
        // The cover is read on a worker. A missing or empty file leaves photo empty, and the
        // announcement goes out as a text message.
        photo = co_await on_worker(env.ctx.workers, std::move(read));
    }
    std::vector<std::string> sent;
    // Chats are sent to one after another; a failure in one does not stop the rest.
    for (const auto& chat : chats) {
        if (co_await send_to(env, chat.id, *part, text, photo, watch.ann_limit)) sent.push_back(std::to_string(chat.id));
    }

    std::vector<std::string> all;
    for (const auto& v : done["sent"]) all.push_back(as_text(v));
    all.insert(all.end(), sent.begin(), sent.end());
    // Earlier and new chat ids are merged, sorted and deduplicated.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    done["sent"] = all;
    // The part is finished when every remaining chat got it in this round, or when tries reaches
    // TRIES. Its id then moves to the end of ids.
    if (sent.size() == chats.size() || tries >= TRIES) {
        json ids = json::array();
        for (const auto& v : done["ids"]) {
            if (as_text(v) != part->id) ids.push_back(v);
        }
        ids.push_back(part->id);
        while (ids.size() > KEEP_IDS) ids.erase(ids.begin());
        done["ids"] = ids;
    }
    // This second save also happens for an unfinished part, so the next tick retries only the
    // chats still missing.
    co_await set_meta(env, DONE, done);
    log::info(log::ROOT, "оповещение о начале части ушло в {} из {} чатов", sent.size(), chats.size());
    // True only if at least one chat got the announcement in this tick.
    co_return !sent.empty();
}

}  // namespace

std::vector<AnnChat> ann_chats(Env& env) {
    std::vector<AnnChat> out;
    auto stored = meta(env, "announce_chats");
    if (!stored.is_array()) return out;
    for (const auto& item : stored) {
        if (!item.is_object()) continue;
        auto id = whole_number(item.value("id", json()));
        // Only negative ids are accepted; Telegram uses negative ids for groups and channels.
        if (!id || *id >= 0) continue;
        // A missing or non-boolean can_post counts as allowed.
        auto can_post = item.value("can_post", json(true));
        out.push_back({*id, as_text(item.value("title", json())), !can_post.is_boolean() || can_post.get<bool>()});
    }
    return out;
}

bool chat_on(Env& env, std::int64_t id) {
    auto off = meta(env, "announce_off");
    // When the off list is missing or not an array, every chat is on.
    return !off.is_array() || !listed(off, std::to_string(id));
}

std::vector<AnnChat> ann_targets(Env& env) {
    std::vector<AnnChat> out;
    for (auto& chat : ann_chats(env)) {
        if (chat.can_post && chat_on(env, chat.id)) out.push_back(std::move(chat));
    }
    return out;
}

std::optional<AnnPart> ann_part(Env& env) {
    json stored = plan_load(env);
    // A current plan part always wins over the last broadcast.
    if (const json* current = plan::current(stored)) {
        std::string id = plan::id_of(*current);
        AnnPart part = part_from(plan::view(stored, *current), id);
        // The view leaves the cover out; the part keeps its own copy.
        part.cover = cover_of(covers_folder(env), id, as_text(current->value("cover", json())));
        return part;
    }
    auto last = meta(env, "last_stream");
    if (!last.is_object()) return std::nullopt;
    auto made = seconds_of(last.value("made", json()));
    // last_stream needs a numeric `made` and a links object; otherwise there is nothing to
    // announce.
    if (!made || !last.value("links", json()).is_object()) return std::nullopt;
    // The id is made from `made` in seconds times 1000 with an "s" prefix: made 12.345 gives
    // "s12345".
    return part_from(last, "s" + std::to_string(static_cast<long long>(*made * 1000)));
}

bool accepted(const std::map<std::string, relay::PusherHealth>& health) {
    for (const auto& [name, label] : LABELS) {
        auto it = health.find(name);
        // A missing uptime counts as 0. Only platforms in LABELS are considered, and one settled
        // pusher is enough.
        if (it != health.end() && it->second.uptime.value_or(0.0) >= SETTLE) return true;
    }
    return false;
}

bool in_window(const AnnPart& part, WallTime now) {
    // A part with no time is always inside the window.
    if (!part.when) return true;
    double wall = std::chrono::duration<double>(now.time_since_epoch()).count();
    // EARLY and LATE counts are used as seconds. The window runs from when − EARLY to when + LATE,
    // both ends included.
    return wall >= *part.when - static_cast<double>(EARLY.count()) && wall <= *part.when + static_cast<double>(LATE.count());
}

std::string ann_text(const AnnPart& part, const std::tm& sent_at) {
    std::string out = ANN_HEAD;
    if (!part.title.empty()) out += "\n«" + part.title + "»";
    // tm_mon % 12 keeps the month index between 0 and 11. Hours and minutes are zero-padded, so
    // 9:05 prints as "09:05".
    out += fmt::format("\n{} {}, {:02}:{:02}", sent_at.tm_mday, MONTHS[static_cast<std::size_t>(sent_at.tm_mon) % 12],
                       sent_at.tm_hour, sent_at.tm_min);
    return out;
}

std::string with_links(const std::string& text, const AnnPart& part) {
    if (part.links.empty()) return text;
    std::string line;
    for (const auto& [name, link] : part.links) {
        // The links go on one line, separated by " · ", each as "label: link".
        if (!line.empty()) line += " · ";
        line += std::string(label_of(name)) + ": " + link;
    }
    return text + "\n\n" + line;
}

InlineKeyboard ann_buttons(const AnnPart& part) {
    InlineKeyboard out;
    // Up to three links share one row; with more, rows hold two each, so four links make 2 + 2.
    std::size_t per_row = part.links.size() <= 3 ? 3 : 2;
    for (const auto& [name, link] : part.links) {
        if (out.rows.empty() || out.rows.back().size() == per_row) out.rows.emplace_back();
        out.rows.back().push_back(InlineButton::link(label_of(name), link));
    }
    return out;
}

// Copies the source to folder/name.jpg unless they are already the same file. It then keeps the
// newest `keep` .jpg files, never removing the copy just made, and returns the copy's path, or ""
// when the source is missing or the filesystem fails.
std::string keep_cover(const fs::path& source, const fs::path& folder, const std::string& name, std::size_t keep) {
    std::error_code ec;
    if (source.empty() || !fs::is_regular_file(source, ec)) return "";
    try {
        fs::create_directories(folder);
        auto copy = folder / (name + ".jpg");
        // The equivalent check avoids copying a file onto itself when the source is already the
        // folder copy, as cover_of can return.
        if (!fs::exists(copy, ec) || !fs::equivalent(source, copy, ec)) {
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        }
        std::vector<std::pair<fs::file_time_type, fs::path>> covers;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".jpg") covers.emplace_back(entry.last_write_time(), entry.path());
        }
        // Files are sorted newest first by write time, so the loop below removes the oldest.
        std::sort(covers.begin(), covers.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = keep; i < covers.size(); ++i) {
            if (covers[i].second != copy) fs::remove(covers[i].second, ec);
        }
        return copy.string();
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "обложку для оповещения не отложил: {}", error_kind(e));
        return "";
    }
}

awaitable<bool> announce_tick(Watch& watch) {
    // While a tick is running, another call returns false at once.
    if (watch.announcing) co_return false;
    watch.announcing = true;
    bool sent = false;
    std::exception_ptr failure;
    try {
        sent = co_await tick(watch);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared before any rethrow, so one failed tick does not block later ones.
    watch.announcing = false;
    if (failure) std::rethrow_exception(failure);
    co_return sent;
}

awaitable<void> announce_loop(Watch& watch) {
    for (;;) {
        // The sleep comes first, so the first attempt happens one ANN_EVERY after start.
        co_await sleep_for(ANN_EVERY);
        std::string failure;
        try {
            co_await announce_tick(watch);
            // passed is reported whenever the tick does not throw, whether or not anything was
            // sent.
            watch.announce_trouble.passed();
        } catch (const std::exception& e) {
            failure = error_kind(e);
        }
        // failed is reported outside the catch, with monotonic time and the error kind.
        if (!failure.empty()) watch.announce_trouble.failed(watch.mono(), failure);
    }
}

}  // namespace lumar::bot
