// The agent's logging: named loggers ("root", "relay", "lumar.tg", ...) that all write
// through the same sinks, each line formatted as
//   "2026-12-16 09:40:24,123 INFO relay: message"
// with the message, trace included, passed through redact(). A message never spans lines
// by what it quotes: control characters are removed from it. Any thread.
#pragma once

#include <spdlog/fmt/fmt.h>
#include <spdlog/sinks/sink.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "agent/base/redact.hpp"

namespace lumar::log {

inline constexpr std::string_view ROOT = "root";

// Adds a sink that receives every line of every logger, already redacted.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
// Removes a sink added before (tests).
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Writes out what the sinks hold.
void flush();

void write(std::string_view logger, spdlog::level::level_enum level, std::string_view message);

template <class... A>
void info(std::string_view logger, fmt::format_string<A...> f, A&&... args) {
    write(logger, spdlog::level::info, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void warning(std::string_view logger, fmt::format_string<A...> f, A&&... args) {
    write(logger, spdlog::level::warn, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view logger, fmt::format_string<A...> f, A&&... args) {
    write(logger, spdlog::level::err, fmt::format(f, std::forward<A>(args)...));
}

// An ERROR line followed by the failure's kind and text on the next line.
void failure(std::string_view logger, std::string_view message, const std::exception_ptr& e);

// The redacting line formatter, for sinks made outside this module.
std::unique_ptr<spdlog::formatter> make_formatter();

}  // namespace lumar::log
