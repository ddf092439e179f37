// The live broadcast on the settings page: the header's chip, and the broadcast card with
// its speeds and the platforms' players. Built from the status map's `air` and `stream`.
// Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumar::local {

// Hosts of the players the broadcast card embeds, for the page's policy.
extern const char* const PLAYER_HOSTS;

// The header's chip: on the air (or suspiciously low), waiting for the stream, or nothing.
std::string air_chip(const nlohmann::json& status);
// The broadcast card, or empty when the broadcast has no links and the relay sees no stream.
std::string broadcast_card(const nlohmann::json& status);

// A rate as the page says it: "считаю скорость…" while unknown, else "4,5 Мбит/с".
std::string rate_words(const nlohmann::json& rate);

// The embedded player of a watch address, empty when it yields no video id.
std::string player_address(std::string_view platform, std::string_view watch);

}  // namespace lumar::local
