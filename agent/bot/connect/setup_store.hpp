// Storing a platform's new values and proving them with one live request, without ever
// losing a login that worked: the record before the change is handed back so that a
// refused or unanswered proof puts it back. Also the small aftermaths of a connection
// (the fresh colour, the RUTUBE channel, the relay's VK key). Event loop; the vault and
// the platforms are reached on workers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "agent/bot/core/env.hpp"

namespace lumar::bot {

// How a live proof ended: the platform accepted, refused, or could not be asked at all.
enum class Proof { proven, refused, unreachable };

// Stores the old record merged with `fields` and rebuilds the clients; gives the record
// as it was before (nullopt when the platform had none).
awaitable<std::optional<json>> store_merged(Env& env, std::string platform, json fields);
// One live request through the platform's client; no client counts as proven.
awaitable<Proof> prove(Env& env, std::string platform);
// Puts the earlier record back (or drops the platform when it had none) and rebuilds.
awaitable<void> put_back(Env& env, std::string platform, std::optional<json> previous);

// The platform's word in the stored health snapshot, and the tray told.
awaitable<void> mark_live(Env& env, std::string platform, std::string word);
// Forgets RUTUBE's stored renewal refusals so a fresh login may renew at once.
awaitable<void> rt_forget_failures(Env& env);
// Learns the RUTUBE channel name afresh: (name, previous name when it differs).
awaitable<std::pair<std::string, std::string>> rt_channel_learn(Env& env);
// A new permanent VK key goes to a VK target the relay already has; none is created.
awaitable<void> vk_key_to_relay(Env& env);

// The titles of the bound platforms in the order YouTube, RUTUBE, VK, joined by ", ".
std::string bound_titles(Env& env);

}  // namespace lumar::bot
