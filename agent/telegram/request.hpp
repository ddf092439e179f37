// One Bot API request (method, fields, files), the limits Telegram counts in code
// points, and the reading of Telegram's answer into a result or a typed error.
// Pure values and functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumar::telegram {

inline constexpr std::size_t TEXT_LIMIT = 4096;
inline constexpr std::size_t CAPTION_LIMIT = 1024;
// Callback data is counted in bytes, not characters.
inline constexpr std::size_t CALLBACK_DATA_LIMIT = 64;

// `bot_default` takes the bot's default (HTML); `none` leaves the field out.
enum class ParseMode { bot_default, html, none };

// A file sent as a multipart part under `field`.
struct InputFile {
    std::string field{};
    std::string filename{};
    std::string data{};
    std::string content_type = "application/octet-stream";
};

struct ApiRequest {
    std::string method{};
    // Object of the method's fields; strings go as they are, other values as JSON text.
    nlohmann::json fields = nlohmann::json::object();
    std::vector<InputFile> files{};
    // 0: the transport's usual limit.
    std::chrono::milliseconds timeout{0};
};

// The request's fields as form pairs.
std::vector<std::pair<std::string, std::string>> form_fields(const ApiRequest& request);

// True when the body is Telegram's JSON: an object whose field "ok" is a boolean.
bool is_telegram_json(std::string_view body);

// The "result" of a successful answer; throws DecodeError for a body that is not
// Telegram's JSON, and the typed ApiError for ok=false.
nlohmann::json result_of(std::string_view body);

// Length of the text a person sees: HTML tags dropped, entities counted as one.
std::size_t visible_length(std::string_view text, bool html);

// Throws BadRequest when the text is empty or longer than `limit` code points.
void check_length(std::string_view text, bool html, std::size_t limit, bool caption);

// Throws BadRequest when the data is empty or longer than 64 bytes.
void check_callback_data(std::string_view data);

}  // namespace lumar::telegram
