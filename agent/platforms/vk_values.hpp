// What people paste about VK: which community they mean (an address from the browser's
// address bar with a short name or a number, a link to a post or video of it, a bare
// number or short name), and the fixed forms of VK's tokens and usual ingest address.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumar::platforms {

// The fixed beginning of VK access tokens.
inline constexpr std::string_view VK_TOKEN_PREFIX = "vk1.a.";
// VK's usual ingest server, without a trailing slash: the address a bare stream key goes to.
inline constexpr const char* VK_DEFAULT_INGEST = "rtmp://ovsu.okcdn.ru/input";

inline constexpr const char* COMMUNITY_NUMBER = "номер";
inline constexpr const char* COMMUNITY_NAME = "имя";

struct Community {
    std::string value{};  // the number or short name to store and send
    std::string kind{};   // COMMUNITY_NUMBER, COMMUNITY_NAME, or empty for nothing
    explicit operator bool() const { return !value.empty(); }
    bool number() const { return kind == COMMUNITY_NUMBER; }
};

// Nothing for an empty text, a personal page ("id" and digits), an access token or text
// that names no community.
Community community_id(std::string_view text);

}  // namespace lumar::platforms
