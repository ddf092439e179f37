// Typed failures of the Bot API: the network (including a refusal by the service's
// relay or gateway), Telegram's own refusals by kind, and file downloads. Any thread.
// Texts hold Telegram's description or a fixed sentence, never an address or a bot key.
#pragma once

#include <string>

#include "agent/base/errors.hpp"

namespace lumar::telegram {

class TelegramError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "TelegramError"; }
};

// The request did not get through: worth trying again later.
class NetworkError : public TelegramError {
public:
    using TelegramError::TelegramError;
    std::string kind() const override { return "TelegramNetworkError"; }
};

// The request went out and no answer came in time: Telegram may have carried it out,
// so a message that timed out counts as said.
class TimedOut : public NetworkError {
public:
    TimedOut() : NetworkError("Request timeout error") {}
};

// The service's relay or gateway refused this agent. A network kind on purpose: the
// message simply did not get through, and the bot key is not to blame.
class RelayRefused : public NetworkError {
public:
    RelayRefused();
    std::string kind() const override { return "RelayRefused"; }
};

// The answer was not Telegram's JSON at all.
class DecodeError : public TelegramError {
public:
    using TelegramError::TelegramError;
    std::string kind() const override { return "TelegramDecodeError"; }
};

// Telegram answered with ok=false; `code` is its error_code.
class ApiError : public TelegramError {
public:
    ApiError(int code, std::string description);
    int code() const { return code_; }
    std::string kind() const override { return "TelegramAPIError"; }

private:
    int code_;
};

class BadRequest : public ApiError {
public:
    explicit BadRequest(std::string description) : ApiError(400, std::move(description)) {}
    std::string kind() const override { return "TelegramBadRequest"; }
};

// The bot key is refused.
class Unauthorized : public ApiError {
public:
    explicit Unauthorized(std::string description) : ApiError(401, std::move(description)) {}
    std::string kind() const override { return "TelegramUnauthorizedError"; }
};

// The bot may not act there (blocked by the user, kicked from the group).
class Forbidden : public ApiError {
public:
    explicit Forbidden(std::string description) : ApiError(403, std::move(description)) {}
    std::string kind() const override { return "TelegramForbiddenError"; }
};

// A flood limit: ask again after `seconds`.
class RetryAfter : public ApiError {
public:
    RetryAfter(std::string description, int seconds) : ApiError(429, std::move(description)), seconds_(seconds) {}
    int seconds() const { return seconds_; }
    std::string kind() const override { return "TelegramRetryAfter"; }

private:
    int seconds_;
};

class ServerError : public ApiError {
public:
    using ApiError::ApiError;
    std::string kind() const override { return "TelegramServerError"; }
};

// A file download failed; the text never holds the download address.
class FileFetchError : public TelegramError {
public:
    using TelegramError::TelegramError;
    std::string kind() const override { return "FileFetchError"; }
};

}  // namespace lumar::telegram
