// Conversation state of one person in one chat: a named state ("NewStream:title") and
// a map of values, held in memory across handlers and lost at restart. Event loop
// only; the store owns every conversation and never moves one once made.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace lumar::telegram {

class Conversation {
public:
    const std::string& state() const { return state_; }
    void set_state(std::string state) { state_ = std::move(state); }
    // The values; always an object.
    const nlohmann::json& data() const { return data_; }
    // Adds or replaces the given fields, keeping the others.
    void merge(const nlohmann::json& values);
    void set_data(nlohmann::json values);
    // Forgets both the state and the values.
    void clear();

private:
    std::string state_{};
    nlohmann::json data_ = nlohmann::json::object();
};

class ConversationStore {
public:
    Conversation& at(std::int64_t chat_id, std::int64_t user_id) { return items_[{chat_id, user_id}]; }
    // Forgets what every dialog was waiting for (the people who set it lost their rights).
    void clear_all() {
        for (auto& [key, conversation] : items_) conversation.clear();
    }
    // Forgets the dialogs of these people only, in every chat.
    void clear_users(const std::set<std::int64_t>& users) {
        for (auto& [key, conversation] : items_) {
            if (users.count(key.second)) conversation.clear();
        }
    }

private:
    std::map<std::pair<std::int64_t, std::int64_t>, Conversation> items_;
};

}  // namespace lumar::telegram
