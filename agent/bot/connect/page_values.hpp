// Values typed into a form (the sealed input page or the settings page) as the text the
// setup's parse rules read: field names compared in lower case, empty values dropped.
// Pure, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumar::bot {

struct VkText {
    std::string text{};
    std::string group{};  // the community as given, not yet parsed
};

// VK: the community from `community` or `group`; the address from `rtmp_url`, `url` or
// `server` and the key from `stream_key` or `key`; with both, address and key on two
// lines, else the remaining values one per line.
VkText vk_text(const nlohmann::json& fields);
// RUTUBE: with all three of `jwt`, `refreshToken` and `csrftoken`, one "name=value" line
// each in that order; else all values one per line.
std::string rutube_text(const nlohmann::json& fields);

}  // namespace lumar::bot
