/*
 * Reads and writes the vault's meta values for the bot and turns the stored ids back into numbers.
 * Reads run on the calling thread and yield null on any error, while writes are moved to a worker
 * and do nothing without an agent. Ids may be stored as JSON integers or as digit strings, and
 * both are accepted everywhere.
 */
#include "agent/bot/core/env.hpp"

#include "agent/base/log.hpp"

namespace lumar::bot {

namespace {

void write_meta(app::Agent* agent, const std::string& key, const json& value) {
    agent->vault().set_meta(key, value);
}

void remove_meta(app::Agent* agent, const std::vector<std::string>& keys) { agent->vault().drop_meta(keys); }

}  // namespace

// A missing agent or a failed read both give null, so callers cannot tell them from an absent key.
json meta(Env& env, std::string_view key) {
    if (!env.ctx.agent) return nullptr;
    try {
        return env.ctx.agent->vault().get_meta(key);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "хранилище не прочитано: {}", error_kind(e));
        return nullptr;
    }
}

awaitable<void> set_meta(Env& env, std::string key, json value) {
    if (!env.ctx.agent) co_return;
    auto write = std::bind(write_meta, env.ctx.agent.get(), std::move(key), std::move(value));
    co_await on_worker(env.ctx.workers, std::move(write));
}

awaitable<void> drop_meta(Env& env, std::vector<std::string> keys) {
    if (!env.ctx.agent) co_return;
    auto write = std::bind(remove_meta, env.ctx.agent.get(), std::move(keys));
    co_await on_worker(env.ctx.workers, std::move(write));
}

// For example, 42, "42" and "-42" are accepted, while "", "-", "4a" and "1.5" give nullopt. The
// 18-digit cap keeps stoll below the int64 limit, which has 19 digits.
std::optional<std::int64_t> whole_number(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == start || text.size() - start > 18) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    return std::stoll(text);
}

// Any other type, including floats, null and objects, gives an empty string.
std::string as_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    return "";
}

bool same_id(const json& stored, std::int64_t id) {
    auto number = whole_number(stored);
    return number && *number == id;
}

std::optional<std::int64_t> owner_id(Env& env) { return whole_number(meta(env, "owner_id")); }

std::optional<std::int64_t> owner_chat(Env& env) { return whole_number(meta(env, "owner_chat")); }

// A value that is not an array gives an empty list, and items that are not whole numbers are
// skipped.
std::vector<std::int64_t> helpers(Env& env) {
    std::vector<std::int64_t> out;
    auto list = meta(env, "helpers");
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (auto id = whole_number(item)) out.push_back(*id);
    }
    return out;
}

}  // namespace lumar::bot
