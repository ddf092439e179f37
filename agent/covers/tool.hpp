// The small tool contract the cover generator follows: a tool takes a job and a context
// and returns messages; expected failures are ToolError, whose text people see unchanged.
// Plain records; ToolError is thrown from any thread and travels through coroutines.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/base/errors.hpp"

namespace lumar::covers {

class ToolError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "ToolError"; }
};

struct Job {
    std::int64_t id = 0;
    std::int64_t tg_id = 0;
    std::string tool;
    nlohmann::json input = nlohmann::json::object();
};

// Config keys a tool reads from its context.
inline constexpr const char* KIE_AI_API_KEY = "KIE_AI_API_KEY";
inline constexpr const char* ROOT_DIR = "ROOT_DIR";

struct ToolContext {
    std::map<std::string, std::string> config;
    std::filesystem::path workdir;
};

struct Message {
    std::string type;  // "text" or "photo"
    std::string text;
    std::filesystem::path path;
    std::string caption;
};

struct ToolResult {
    std::vector<Message> messages;
    double cost_credits = 0;
};

}  // namespace lumar::covers
