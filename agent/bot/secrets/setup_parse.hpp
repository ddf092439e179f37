// Turning a pasted text into platform secrets: RUTUBE's three session cookies, and VK's
// server address with stream key, bare stream key or old access token. The setup and
// repair dialogs and the sealed page all go through these rules. Pure, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumar::bot {

struct RepairResult {
    bool ok = false;
    std::string platform{};
    // For the person; never holds any of the values.
    std::string message{};
    // The partial platform record (rutube: `cookies`; vk: `rtmp_url` and `stream_key`, or `token`).
    std::optional<nlohmann::json> secret{};
    // The message carried values and must be deleted from the chat.
    bool wipe_incoming = false;
};

RepairResult parse(std::string_view platform, std::string_view text);

}  // namespace lumar::bot
