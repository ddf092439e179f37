// Key statuses: how healthy each bound platform's login is (ok, expiring, unknown,
// dead, locked), with network trouble told apart from a refusal. Blocking probes for
// worker threads; owns nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/platforms/platform.hpp"

namespace lumar::app {

inline constexpr const char* STATUS_OK = "ok";
inline constexpr const char* STATUS_EXPIRING = "expiring";
inline constexpr const char* STATUS_UNKNOWN = "unknown";
inline constexpr const char* STATUS_DEAD = "dead";
inline constexpr const char* STATUS_LOCKED = "locked";

// A RUTUBE login with less than this left is expiring.
inline constexpr long long EXPIRING_BELOW = 432000;

// The status of one platform's login; never throws. A failure is `unknown` when it is
// network trouble (net::network_trouble: nested causes included), else `dead`.
std::string key_status(const std::string& name, platforms::Platform& platform);
std::map<std::string, std::string> key_statuses(const platforms::PlatformMap& platforms);
// Every bound platform is `locked` while the phone lock is locked.
std::map<std::string, std::string> statuses_of(bool locked, const std::vector<std::string>& bound,
                                               const platforms::PlatformMap& platforms);

}  // namespace lumar::app
