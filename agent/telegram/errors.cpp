/*
 * Out-of-line constructors: the relay refusal takes its fixed text, an API error keeps Telegram's
 * code and description.
 */
#include "agent/telegram/errors.hpp"

#include "agent/telegram/texts.hpp"

namespace lumar::telegram {

RelayRefused::RelayRefused() : NetworkError(REFUSED_WHY) {}

ApiError::ApiError(int code, std::string description) : TelegramError(std::move(description)), code_(code) {}

}  // namespace lumar::telegram
