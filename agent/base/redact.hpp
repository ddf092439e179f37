// Masking of bot keys in log text. A bot key travels inside every Telegram request
// address, so every finished log line passes through redact() before it is written.
// Thread-safe; secrets are remembered at start and only read afterwards.
#pragma once

#include <string>
#include <string_view>

namespace lumar::log {

// Remembers a key that must never be written, in its plain and percent-encoded forms.
// Text that log lines hold by chance (shorter than 8 characters, or without both a digit
// and a letter) is not remembered: masking it would rewrite the log, not protect a key.
void remember_secret(std::string_view secret);

// Forgets every remembered key (tests only).
void forget_secrets();

// The text with every remembered key, and anything shaped like a bot key, masked as
// "<digits before the colon>:***" ("***" for a remembered key without a colon).
std::string redact(std::string_view text);

}  // namespace lumar::log
