/*
 * Builds Bot API requests, sends each through the middleware chain to the session, and turns the
 * JSON result into typed values. Each public method makes its request outside the coroutine, adds
 * the shared send options, and awaits call, which walks the middlewares in the order added before
 * the session sends the request. get_me keeps the bot's identity for later use; download goes
 * straight to the session, past the middleware.
 */
#include "agent/telegram/bot.hpp"

#include "agent/telegram/errors.hpp"

namespace lumar::telegram {

Bot::Bot(Session& session, BotOptions options) : session_(session), options_(options) {}

void Bot::add_middleware(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

// The request lives in this coroutine's frame, so the reference run_chain passes along stays valid
// until the whole chain has finished.
awaitable<nlohmann::json> Bot::call(ApiRequest request) { co_return co_await run_chain(request, 0); }

// With middlewares A then B: index 0 runs A, A's next runs B at index 1, B's next reaches index 2,
// equal to the size, and the session sends the request; all share one request object, so each
// one's changes reach the session.
awaitable<nlohmann::json> Bot::run_chain(ApiRequest& request, std::size_t index) {
    if (index == middleware_.size()) co_return co_await session_.call(request);
    Next next = [this, index](ApiRequest& r) { return run_chain(r, index + 1); };
    co_return co_await middleware_[index](request, next);
}

void Bot::put_common(ApiRequest& request, const SendOptions& options) {
    // Any mode but none, the bot default included, means HTML.
    if (options.parse_mode != ParseMode::none) request.fields["parse_mode"] = "HTML";
    auto markup = markup_json(options.markup);
    // A null markup adds no reply_markup field.
    if (!markup.is_null()) request.fields["reply_markup"] = std::move(markup);
    if (options.no_preview) request.fields["link_preview_options"] = {{"is_disabled", true}};
    // A zero timeout leaves the request's limit as it was.
    if (options.timeout.count() > 0) request.timeout = options.timeout;
}

namespace {

// Requests are built outside the coroutines: GCC 12 miscompiles brace-initialised
// JSON temporaries inside a coroutine body.
ApiRequest make(std::string method, nlohmann::json fields = nlohmann::json::object()) {
    return {.method = std::move(method), .fields = std::move(fields)};
}

ApiRequest updates_request(std::int64_t offset, std::chrono::seconds timeout, int limit, std::chrono::seconds slack) {
    auto request = make("getUpdates", {{"offset", offset},
                                       {"timeout", timeout.count()},
                                       {"limit", limit},
                                       {"allowed_updates", nlohmann::json::array({"message", "callback_query"})}});
    // Example: a 30 s poll with 10 s slack gives the request 40000 ms, so the HTTP call outlives
    // Telegram's long wait instead of cutting it off.
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout + slack);
    return request;
}

ApiRequest text_request(const char* method, std::int64_t chat_id, std::optional<std::int64_t> message_id,
                        std::string text) {
    auto request = make(method, {{"chat_id", chat_id}, {"text", std::move(text)}});
    if (message_id) request.fields["message_id"] = *message_id;
    return request;
}

ApiRequest photo_request(std::int64_t chat_id, std::string picture, std::string caption, std::string filename) {
    auto request = make("sendPhoto", {{"chat_id", chat_id}});
    if (!caption.empty()) request.fields["caption"] = std::move(caption);
    request.files.push_back(
        {.field = "photo", .filename = std::move(filename), .data = std::move(picture), .content_type = "image/jpeg"});
    return request;
}

}  // namespace

awaitable<User> Bot::get_me() {
    auto result = co_await call(make("getMe"));
    me_ = parse_user(result);
    co_return *me_;
}

awaitable<std::vector<Update>> Bot::get_updates(std::int64_t offset, std::chrono::seconds timeout, int limit) {
    auto result = co_await call(updates_request(offset, timeout, limit, options_.poll_slack));
    std::vector<Update> updates;
    // Anything but an array yields no updates.
    if (result.is_array()) {
        for (const auto& u : result) updates.push_back(parse_update(u));
    }
    co_return updates;
}

awaitable<Message> Bot::send_message(std::int64_t chat_id, std::string text, SendOptions options) {
    // The length is checked before the request is built, told whether HTML parsing is on and which
    // limit applies.
    check_length(text, options.parse_mode != ParseMode::none, TEXT_LIMIT, false);
    auto request = text_request("sendMessage", chat_id, std::nullopt, std::move(text));
    put_common(request, options);
    co_return parse_message(co_await call(std::move(request)));
}

awaitable<void> Bot::edit_message_text(std::int64_t chat_id, std::int64_t message_id, std::string text,
                                       SendOptions options) {
    check_length(text, options.parse_mode != ParseMode::none, TEXT_LIMIT, false);
    auto request = text_request("editMessageText", chat_id, message_id, std::move(text));
    put_common(request, options);
    co_await call(std::move(request));
}

awaitable<bool> Bot::delete_message(std::int64_t chat_id, std::int64_t message_id) {
    auto request = text_request("deleteMessage", chat_id, message_id, {});
    // The shared builder always adds a text field; deleteMessage takes none.
    request.fields.erase("text");
    auto result = co_await call(std::move(request));
    // True only when Telegram returns the boolean true.
    co_return result.is_boolean() && result.get<bool>();
}

awaitable<void> Bot::answer_callback_query(std::string callback_id, std::string text) {
    auto request = make("answerCallbackQuery");
    request.fields["callback_query_id"] = std::move(callback_id);
    if (!text.empty()) request.fields["text"] = std::move(text);
    // The short button limit replaces the request's usual one.
    request.timeout = ANSWER_LIMIT;
    co_await call(std::move(request));
}

awaitable<Message> Bot::send_photo(std::int64_t chat_id, std::string picture, std::string caption,
                                   SendOptions options, std::string filename) {
    check_length(caption, options.parse_mode != ParseMode::none, CAPTION_LIMIT, true);
    // The picture bytes go as a multipart file field named photo, sent as JPEG.
    auto request = photo_request(chat_id, std::move(picture), std::move(caption), std::move(filename));
    put_common(request, options);
    co_return parse_message(co_await call(std::move(request)));
}

awaitable<File> Bot::get_file(std::string file_id) {
    auto request = make("getFile");
    request.fields["file_id"] = std::move(file_id);
    co_return parse_file(co_await call(std::move(request)));
}

awaitable<std::string> Bot::download(const File& file) {
    // An empty path fails here, before any network request; the download itself skips the
    // middleware chain.
    if (file.file_path.empty()) throw FileFetchError("Телеграм не дал пути к файлу");
    co_return co_await session_.download(file.file_path, DOWNLOAD_TIMEOUT);
}

}  // namespace lumar::telegram
