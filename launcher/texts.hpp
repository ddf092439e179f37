// The launcher's messages on standard error, with {name} placeholders.
// Constants only; fill them with texts::fill. Any thread.
// Owns nothing.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace lumar::launcher::texts {

inline constexpr std::string_view AGENT_NOT_FOUND = "[launcher] не нашёл агента версии {version} в {root}";
inline constexpr std::string_view GIVING_UP = "[launcher] агент падает подряд {fails} раз, останавливаюсь";
inline constexpr std::string_view ROLLED_BACK = "[launcher] версия {bad} не запускается, вернулся на {version}";
inline constexpr std::string_view ROLLBACK_FAILED = "[launcher] откатиться на {version} не вышло: {error}";

// The text with every "{name}" replaced by its value; unknown placeholders stay as they are.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace lumar::launcher::texts
