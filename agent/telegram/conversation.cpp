/*
 * Keeps a conversation's values an object: merge overlays the fields of an object and ignores
 * anything else, set_data replaces them with an object or an empty one.
 */
#include "agent/telegram/conversation.hpp"

namespace lumar::telegram {

void Conversation::merge(const nlohmann::json& values) {
    if (!values.is_object()) return;
    for (const auto& [key, value] : values.items()) data_[key] = value;
}

void Conversation::set_data(nlohmann::json values) {
    data_ = values.is_object() ? std::move(values) : nlohmann::json::object();
}

void Conversation::clear() {
    state_.clear();
    data_ = nlohmann::json::object();
}

}  // namespace lumar::telegram
