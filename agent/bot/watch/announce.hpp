// Announcements in the church's groups and channels (shared mode): when a broadcast
// really starts — some platform has held the stream for 20 s — each chat the owner left
// on gets "🔴 Трансляция началась" with the title, the time and a link button per
// platform, once per part of the service. Also the owner's menu of those chats.
// Event loop; relay questions, file work on workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/bot/watch/watch.hpp"
#include "agent/relay/relay.hpp"
#include "agent/telegram/dispatcher.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

inline constexpr double SETTLE = 20.0;
inline constexpr std::chrono::seconds EARLY{3600};
inline constexpr std::chrono::seconds LATE{21600};
inline constexpr int TRIES = 3;
inline constexpr std::size_t KEEP_IDS = 30;
inline constexpr std::chrono::seconds ANN_EVERY{10};
inline constexpr std::chrono::seconds ANN_PHOTO_TIMEOUT{60};
inline constexpr std::chrono::seconds ANN_TEXT_TIMEOUT{30};

struct AnnChat {
    std::int64_t id = 0;
    std::string title{};
    bool can_post = true;
};

// The church's chats as stored by the people sync.
std::vector<AnnChat> ann_chats(Env& env);
bool chat_on(Env& env, std::int64_t id);
// Chats that may be written to and are on.
std::vector<AnnChat> ann_targets(Env& env);

// One part of a service as announced: links by platform in label order.
struct AnnPart {
    std::string id{};
    std::string title{};
    std::optional<double> when{};  // start, seconds since the epoch
    std::vector<std::pair<std::string, std::string>> links{};
    std::string cover{};
};

// The current part of the plan, else the last broadcast the wizard made.
std::optional<AnnPart> ann_part(Env& env);
// A platform held the stream long enough; a manual output never counts.
bool accepted(const std::map<std::string, relay::PusherHealth>& health);
bool in_window(const AnnPart& part, WallTime now);
std::string ann_text(const AnnPart& part, const std::tm& sent_at);
std::string with_links(const std::string& text, const AnnPart& part);
telegram::InlineKeyboard ann_buttons(const AnnPart& part);

// Copies a cover to "{name}.jpg" in the folder and keeps only the `keep` newest copies;
// the copy's path, empty without a source or when copying failed. Blocking.
std::string keep_cover(const std::filesystem::path& source, const std::filesystem::path& folder,
                       const std::string& name, std::size_t keep = 6);

// One announcement tick; true when it sent to some chat.
awaitable<bool> announce_tick(Watch& watch);
awaitable<void> announce_loop(Watch& watch);

// "ann:menu" and "ann:t:{chat id}".
awaitable<void> cb_ann(Env& env, telegram::Context& ctx);

}  // namespace lumar::bot
