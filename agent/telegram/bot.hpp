// The bot object: the Bot API methods the agent uses, over a Session, with HTML as the
// default parse mode and a chain of outgoing middleware around every request.
// Event loop only; holds a reference to its session and the bot's identity once known.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/telegram/keyboards.hpp"
#include "agent/telegram/request.hpp"
#include "agent/telegram/session.hpp"
#include "agent/telegram/types.hpp"

namespace lumar::telegram {

// How long a file download may take.
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{120};

// A button press is answered within this, or not at all: the person is waiting.
inline constexpr std::chrono::seconds ANSWER_LIMIT{10};

struct SendOptions {
    ParseMode parse_mode = ParseMode::bot_default;
    Markup markup{};
    bool no_preview = false;
    // 0: the transport's usual limit.
    std::chrono::milliseconds timeout{0};
};

struct BotOptions {
    // Added to the long-poll time of getUpdates for the request's own time limit.
    std::chrono::seconds poll_slack{10};
};

class Bot {
public:
    using Next = std::function<awaitable<nlohmann::json>(ApiRequest&)>;
    // Sees every outgoing request; may change it, must call `next` to send it.
    using Middleware = std::function<awaitable<nlohmann::json>(ApiRequest&, const Next&)>;

    explicit Bot(Session& session, BotOptions options = {});

    // Middleware added first runs first.
    void add_middleware(Middleware middleware);

    awaitable<nlohmann::json> call(ApiRequest request);

    // Asks Telegram who the bot is and keeps the answer.
    awaitable<User> get_me();
    const std::optional<User>& me() const { return me_; }

    awaitable<std::vector<Update>> get_updates(std::int64_t offset, std::chrono::seconds timeout, int limit = 100);
    awaitable<Message> send_message(std::int64_t chat_id, std::string text, SendOptions options = {});
    awaitable<void> edit_message_text(std::int64_t chat_id, std::int64_t message_id, std::string text,
                                      SendOptions options = {});
    awaitable<bool> delete_message(std::int64_t chat_id, std::int64_t message_id);
    awaitable<void> answer_callback_query(std::string callback_id, std::string text = {});
    awaitable<Message> send_photo(std::int64_t chat_id, std::string picture, std::string caption = {},
                                  SendOptions options = {}, std::string filename = "cover.jpg");
    awaitable<File> get_file(std::string file_id);
    // The file's bytes; FileFetchError on failure.
    awaitable<std::string> download(const File& file);

private:
    awaitable<nlohmann::json> run_chain(ApiRequest& request, std::size_t index);
    void put_common(ApiRequest& request, const SendOptions& options);

    Session& session_;
    BotOptions options_;
    std::vector<Middleware> middleware_;
    std::optional<User> me_;
};

}  // namespace lumar::telegram
