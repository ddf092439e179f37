/*
 * Imitates the Telegram Bot API on a loopback port. Tests queue updates with push_message and
 * push_callback, and long polls to getUpdates read them back by offset. Every other request is
 * recorded in seen_ and answered by answer() with Telegram-shaped JSON, including refusals for
 * empty or too long text, bad HTML and bad button data. Fault setters (fail_polls, drop_polls,
 * stall_polls, stall_sends, flood) set counters that handle() and get_updates() use up one request
 * at a time. All shared state sits behind mutex_, and changed_ wakes waiting polls and stalled
 * sends when updates arrive, polls are released, or the destructor sets stopping_.
 */
#include "tests/telegram/fake_telegram.hpp"

#include <stdexcept>

#include "tests/support/fixtures.hpp"
#include "tests/telegram/html_check.hpp"

namespace lumar::testing {

namespace {

using nlohmann::json;

// Text and caption limits are counted in code points, while DATA_LIMIT is compared against
// callback_data's byte length.
constexpr std::size_t TEXT_LIMIT = 4096;
constexpr std::size_t CAPTION_LIMIT = 1024;
constexpr std::size_t DATA_LIMIT = 64;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); for example, "Жа" is four
// bytes but counts as 2.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Form values arrive as text; the ones that carry JSON are read back as JSON.
json field_value(const std::string& value) {
    // Only values that start with { or [ are tried as JSON; a failed parse such as "[draft" stays
    // a string.
    if (!value.empty() && (value[0] == '{' || value[0] == '[')) {
        auto parsed = json::parse(value, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return value;
}

// Takes integer JSON or a numeric string, so "9001" gives 9001; a missing key or a non-numeric
// string gives `fallback`.
std::int64_t as_int(const json& fields, const char* key, std::int64_t fallback = 0) {
    if (!fields.contains(key)) return fallback;
    const auto& v = fields[key];
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_string()) {
        try {
            return std::stoll(v.get<std::string>());
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

std::string as_text(const json& fields, const char* key) {
    if (!fields.contains(key)) return {};
    const auto& v = fields[key];
    // Non-string values are dumped, so a numeric chat_id 9001 reads as "9001".
    return v.is_string() ? v.get<std::string>() : v.dump();
}

struct Refusal {
    int code;
    std::string description;
};

// What Telegram says about a text, its parse mode and its markup.
std::optional<Refusal> check_text(const json& fields, const char* key, bool caption) {
    std::string text = as_text(fields, key);
    if (!caption && text.empty()) return Refusal{400, "Bad Request: message text is empty"};
    std::string visible = text;
    if (as_text(fields, "parse_mode") == "HTML") {
        if (auto problem = html_problem(text)) return Refusal{400, *problem};
        visible = html_visible(text);
    }
    // For example, 4097 Cyrillic letters (8194 bytes) are refused as a message, and 4096 pass.
    if (code_points(visible) > (caption ? CAPTION_LIMIT : TEXT_LIMIT)) {
        return Refusal{400, caption ? "Bad Request: message caption is too long" : "Bad Request: message is too long"};
    }
    return std::nullopt;
}

// Only inline keyboards are looked into: each button needs a text, and any callback_data must be 1
// to 64 bytes long.
std::optional<Refusal> check_markup(const json& fields) {
    if (!fields.contains("reply_markup")) return std::nullopt;
    const auto& markup = fields["reply_markup"];
    if (!markup.is_object()) return Refusal{400, "Bad Request: can't parse reply keyboard markup JSON object"};
    if (markup.contains("inline_keyboard")) {
        for (const auto& row : markup["inline_keyboard"]) {
            for (const auto& button : row) {
                if (!button.contains("text")) return Refusal{400, "Bad Request: can't parse inline keyboard button"};
                if (button.contains("callback_data")) {
                    auto data = button["callback_data"].get<std::string>();
                    if (data.empty() || data.size() > DATA_LIMIT) return Refusal{400, "Bad Request: BUTTON_DATA_INVALID"};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The error body Telegram sends: ok false, with the code and description.
json telegram_error(int code, const std::string& description) {
    return {{"ok", false}, {"error_code", code}, {"description", description}};
}

FakeTelegram::FakeTelegram(std::string token) : token_(std::move(token)) {
    // The pattern captures the token and the method name, which handle() receives as separate
    // arguments.
    server_.Post(R"(/bot([^/]+)/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, req.matches[1], req.matches[2]);
    });
    server_.Get(R"(/bot([^/]+)/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, req.matches[1], req.matches[2]);
    });
    // File downloads carry the token and the file path, and download() checks both.
    server_.Get(R"(/file/bot([^/]+)/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) { download(req, res); });
    // Idle kept-alive connections end soon, so a test can stop the fake without waiting.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake Telegram could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!wait_for([this] { return server_.is_running(); }, std::chrono::seconds(5)))
        throw std::runtime_error("fake Telegram did not start");
}

// stopping_ is set under the lock before notifying, so waiting polls and stalled sends wake and
// return instead of holding up server_.stop().
FakeTelegram::~FakeTelegram() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeTelegram::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Update ids rise under the lock. The push time is kept for pushed_at(), and the notify wakes any
// waiting getUpdates.
std::int64_t FakeTelegram::push_update(json update) {
    std::int64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_update_++;
        update["update_id"] = id;
        pushed_[id] = std::chrono::steady_clock::now();
        updates_.push_back(std::move(update));
    }
    changed_.notify_all();
    return id;
}

std::int64_t FakeTelegram::push_message(std::int64_t chat, std::int64_t user, const std::string& text) {
    std::int64_t message_id;
    {
        std::lock_guard lock(mutex_);
        // Uses the same counter as the messages answer() sends, so pushed and sent message ids
        // never repeat.
        message_id = next_message_++;
    }
    return push_update({{"message",
                         {{"message_id", message_id},
                          {"date", 1'800'000'000},
                          {"chat", {{"id", chat}, {"type", chat > 0 ? "private" : "group"}}},
                          {"from", {{"id", user}, {"is_bot", false}, {"first_name", "Анна"}}},
                          {"text", text}}}});
}

std::int64_t FakeTelegram::push_callback(std::int64_t chat, std::int64_t user, const std::string& data,
                                         std::int64_t message_id) {
    // Static, so callback ids keep rising across every FakeTelegram in the process.
    static std::atomic<int> next_id{1};
    return push_update({{"callback_query",
                         {{"id", "cb" + std::to_string(next_id++)},
                          {"from", {{"id", user}, {"is_bot", false}, {"first_name", "Анна"}}},
                          {"data", data},
                          {"message",
                           {{"message_id", message_id},
                            {"date", 1'800'000'000},
                            {"chat", {{"id", chat}, {"type", "private"}}},
                            {"text", "кнопки"}}}}}});
}

std::optional<std::chrono::steady_clock::time_point> FakeTelegram::pushed_at(std::int64_t update_id) const {
    std::lock_guard lock(mutex_);
    auto it = pushed_.find(update_id);
    if (it == pushed_.end()) return std::nullopt;
    return it->second;
}

void FakeTelegram::release_polls() {
    {
        std::lock_guard lock(mutex_);
        // get_updates compares this counter with the value it saw when it began waiting, so a
        // release ends only waits already in progress, and they return whatever is ready, possibly
        // nothing.
        ++released_;
    }
    changed_.notify_all();
}

std::size_t FakeTelegram::pending() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Counts queued updates whose id is at or above the highest offset a poll has sent.
    for (const auto& u : updates_) n += u["update_id"].get<std::int64_t>() >= confirmed_;
    return n;
}

std::string FakeTelegram::add_file(std::string bytes) {
    std::lock_guard lock(mutex_);
    // Ids come from the number of files stored, so the first is "file-1", kept under
    // photos/file-1.jpg, the path getFile and download look up.
    std::string id = "file-" + std::to_string(files_.size() + 1);
    files_["photos/" + id + ".jpg"] = std::move(bytes);
    return id;
}

void FakeTelegram::fail_polls(int count, int status) {
    std::lock_guard lock(mutex_);
    fail_count_ = count;
    fail_status_ = status;
}

void FakeTelegram::drop_polls(int count) {
    std::lock_guard lock(mutex_);
    drop_count_ = count;
}

void FakeTelegram::stall_polls(int count, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    stall_count_ = count;
    stall_hold_ = hold;
}

void FakeTelegram::stall_sends(int count, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    stall_sends_ = count;
    stall_sends_hold_ = hold;
}

void FakeTelegram::flood(int count, int seconds) {
    std::lock_guard lock(mutex_);
    flood_count_ = count;
    flood_seconds_ = seconds;
}

std::vector<SeenRequest> FakeTelegram::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<SeenRequest> FakeTelegram::seen(const std::string& method) const {
    std::lock_guard lock(mutex_);
    std::vector<SeenRequest> out;
    for (const auto& r : seen_) {
        if (r.method == method) out.push_back(r);
    }
    return out;
}

// Re-checks seen(method) until at least `count` match or `limit` runs out.
bool FakeTelegram::wait_seen(const std::string& method, std::size_t count, std::chrono::milliseconds limit) const {
    return wait_for([&] { return seen(method).size() >= count; }, limit);
}

int FakeTelegram::polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
}

void FakeTelegram::refuse_buttons(std::int64_t chat) {
    std::lock_guard lock(mutex_);
    no_buttons_.insert(chat);
}

std::vector<Refused> FakeTelegram::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

std::int64_t FakeTelegram::confirmed() const {
    std::lock_guard lock(mutex_);
    return confirmed_;
}

bool FakeTelegram::saw_agent_key() const {
    std::lock_guard lock(mutex_);
    return saw_agent_key_;
}

void FakeTelegram::handle(const httplib::Request& req, httplib::Response& res, const std::string& token,
                          const std::string& method) {
    // Every request is recorded before any check, so requests refused for a bad token or a flood
    // still show in seen().
    SeenRequest seen{.method = method,
                     .http_method = req.method,
                     .content_type = req.get_header_value("Content-Type"),
                     .at = std::chrono::steady_clock::now()};
    seen.agent_key = req.has_header("X-Agent-Key");
    // A JSON body is read first; query, form and multipart values then overwrite fields of the
    // same name, and parts with a filename go to files instead.
    if (seen.content_type.starts_with("application/json")) {
        auto parsed = json::parse(req.body, nullptr, false);
        if (parsed.is_object()) seen.fields = parsed;
    }
    for (const auto& [name, value] : req.params) seen.fields[name] = field_value(value);
    for (const auto& [name, part] : req.files) {
        if (part.filename.empty()) {
            seen.fields[name] = field_value(part.content);
        } else {
            seen.files[name] = {part.filename, part.content_type, part.content};
        }
    }
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        if (seen.agent_key) saw_agent_key_ = true;
    }
    auto reply = [&](int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    };
    // A wrong token is refused before the flood counter is used.
    if (token != token_) return reply(401, telegram_error(401, "Unauthorized"));
    {
        std::unique_lock lock(mutex_);
        // A flood applies to every method, getUpdates included; the lock is dropped before
        // replying.
        if (flood_count_ > 0) {
            --flood_count_;
            auto body = telegram_error(429, "Too Many Requests: retry after " + std::to_string(flood_seconds_));
            body["parameters"] = {{"retry_after", flood_seconds_}};
            lock.unlock();
            return reply(429, body);
        }
    }
    if (method == "getUpdates") {
        bool handled = false;
        auto result = get_updates(seen.fields, res, &handled);
        if (!handled) reply(200, {{"ok", true}, {"result", result}});
        return;
    }
    int status = 200;
    auto body = answer(method, seen.fields, seen, &status);
    // Any refusal is also logged with its description for refused().
    if (status != 200) {
        std::lock_guard lock(mutex_);
        refused_.push_back({method, body.value("description", ""), seen.fields});
    }
    // The stall holds the answer after it is built and ends early only if the fake is stopping.
    if (method == "sendMessage" || method == "sendPhoto") {
        std::unique_lock lock(mutex_);
        if (stall_sends_ > 0) {
            --stall_sends_;
            changed_.wait_for(lock, stall_sends_hold_, [this] { return stopping_; });
        }
    }
    reply(status, body);
}

json FakeTelegram::get_updates(const json& fields, httplib::Response& res, bool* handled) {
    std::unique_lock lock(mutex_);
    // Counts every poll, including ones then failed, dropped or stalled.
    ++polls_;
    // Faults are checked in order: fail, then drop, then stall; each one used takes one poll.
    if (fail_count_ > 0) {
        --fail_count_;
        res.status = fail_status_;
        res.set_content("<html><body><h1>" + std::to_string(fail_status_) + " Bad Gateway</h1></body></html>",
                        "text/html");
        *handled = true;
        return {};
    }
    if (drop_count_ > 0) {
        // The provider declares 64 bytes and then fails at once, so the client gets headers but no
        // usable body.
        --drop_count_;
        res.set_content_provider(64, "application/json",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        *handled = true;
        return {};
    }
    if (stall_count_ > 0) {
        --stall_count_;
        // After the hold the poll returns an empty result, even if updates are waiting.
        changed_.wait_for(lock, stall_hold_, [this] { return stopping_; });
        return json::array();
    }
    std::int64_t offset = as_int(fields, "offset");
    auto timeout = std::chrono::seconds(as_int(fields, "timeout"));
    auto limit = static_cast<std::size_t>(as_int(fields, "limit", 100));
    // A positive offset confirms everything before it; for example, offset 5 removes ids 1 to 4.
    // confirmed_ never moves back.
    if (offset > 0) {
        confirmed_ = std::max(confirmed_, offset);
        while (!updates_.empty() && updates_.front()["update_id"].get<std::int64_t>() < offset) updates_.pop_front();
    }
    auto ready = [&] {
        for (const auto& u : updates_) {
            if (u["update_id"].get<std::int64_t>() >= offset) return true;
        }
        return false;
    };
    // Only a release_polls call made after this snapshot ends the wait early.
    int released = released_;
    // A missing timeout reads as 0, so such a poll returns at once.
    changed_.wait_for(lock, timeout, [&] { return stopping_ || released_ != released || ready(); });
    json result = json::array();
    // Returns at most `limit` updates (100 by default) at or above the offset; they stay queued
    // until a later offset confirms them.
    for (const auto& u : updates_) {
        if (result.size() >= limit) break;
        if (u["update_id"].get<std::int64_t>() >= offset) result.push_back(u);
    }
    return result;
}

json FakeTelegram::answer(const std::string& method, const json& fields, const SeenRequest& seen, int* status) {
    auto refuse = [&](const Refusal& r) {
        *status = r.code;
        return telegram_error(r.code, r.description);
    };
    // Takes mutex_ itself, because answer() runs without the lock held.
    auto message = [&](std::int64_t chat) {
        std::lock_guard lock(mutex_);
        return json{{"message_id", next_message_++},
                    {"date", 1'800'000'000},
                    {"chat", {{"id", chat}, {"type", chat > 0 ? "private" : "group"}}},
                    {"from", {{"id", BOT_ID}, {"is_bot", true}, {"first_name", "Church"}}}};
    };
    if (method == "getMe") {
        return {{"ok", true},
                {"result", {{"id", BOT_ID}, {"is_bot", true}, {"first_name", "Church"}, {"username", BOT_NAME}}}};
    }
    // Chats marked by refuse_buttons refuse any message that carries markup, before its text is
    // checked.
    if ((method == "sendMessage" || method == "sendPhoto") && fields.contains("reply_markup") &&
        fields.contains("chat_id")) {
        std::lock_guard lock(mutex_);
        if (no_buttons_.count(as_int(fields, "chat_id"))) return refuse({400, "Bad Request: BUTTON_TYPE_INVALID"});
    }
    if (method == "sendMessage" || method == "editMessageText") {
        if (!fields.contains("chat_id")) return refuse({400, "Bad Request: chat_id is empty"});
        if (auto r = check_text(fields, "text", false)) return refuse(*r);
        if (auto r = check_markup(fields)) return refuse(*r);
        auto m = message(as_int(fields, "chat_id"));
        m["text"] = as_text(fields, "text");
        // An edit answers with the requested message_id, though the message lambda has already
        // used up a new id.
        if (method == "editMessageText") m["message_id"] = as_int(fields, "message_id");
        return {{"ok", true}, {"result", m}};
    }
    if (method == "sendPhoto") {
        if (!fields.contains("chat_id")) return refuse({400, "Bad Request: chat_id is empty"});
        // The photo may come as an uploaded file part or as a field.
        if (!seen.files.count("photo") && !fields.contains("photo"))
            return refuse({400, "Bad Request: there is no photo in the request"});
        if (auto r = check_text(fields, "caption", true)) return refuse(*r);
        if (auto r = check_markup(fields)) return refuse(*r);
        auto m = message(as_int(fields, "chat_id"));
        m["photo"] = json::array({{{"file_id", "sent-photo"}, {"width", 1280}, {"height", 720}}});
        if (fields.contains("caption")) m["caption"] = as_text(fields, "caption");
        return {{"ok", true}, {"result", m}};
    }
    if (method == "deleteMessage") return {{"ok", true}, {"result", true}};
    if (method == "answerCallbackQuery") {
        if (!fields.contains("callback_query_id")) return refuse({400, "Bad Request: query is too old"});
        return {{"ok", true}, {"result", true}};
    }
    if (method == "getFile") {
        std::string id = as_text(fields, "file_id");
        std::lock_guard lock(mutex_);
        // The id is matched against the full photos/<id>.jpg path stored by add_file.
        for (const auto& [path, bytes] : files_) {
            if (path == "photos/" + id + ".jpg") {
                return {{"ok", true},
                        {"result", {{"file_id", id}, {"file_size", bytes.size()}, {"file_path", path}}}};
            }
        }
        *status = 400;
        return telegram_error(400, "Bad Request: invalid file_id");
    }
    *status = 404;
    return telegram_error(404, "Not Found");
}

void FakeTelegram::download(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (req.has_header("X-Agent-Key")) saw_agent_key_ = true;
    // The second capture is the file path, such as photos/file-1.jpg; a wrong token or an unknown
    // path gets a 404 JSON body.
    auto it = files_.find(req.matches[2]);
    if (req.matches[1] != token_ || it == files_.end()) {
        res.status = 404;
        res.set_content(telegram_error(404, "Not Found").dump(), "application/json");
        return;
    }
    res.set_content(it->second, "application/octet-stream");
}

}  // namespace lumar::testing
