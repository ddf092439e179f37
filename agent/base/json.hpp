// Small JSON helpers over nlohmann::json. Parse errors of secret-bearing text are
// rethrown with a fixed text, because the parser's own message quotes the input.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "agent/base/errors.hpp"

namespace lumar::json {

using nlohmann::json;
using nlohmann::ordered_json;

class ParseError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "JSONDecodeError"; }
};

// Parses the text; on failure throws ParseError carrying `fixed_text` and nothing else.
json parse(std::string_view text, const char* fixed_text = "неверный JSON");

// Parses the text, or nullopt when it is not JSON.
std::optional<json> try_parse(std::string_view text);

// Field readers that give the fallback when the field is missing or of another type.
std::string str(const json& obj, std::string_view key, std::string fallback = {});
std::optional<double> number(const json& obj, std::string_view key);
bool flag(const json& obj, std::string_view key, bool fallback = false);

}  // namespace lumar::json
