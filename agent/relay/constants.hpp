// Fixed numbers and names of the relay and its part audio recording.
// Plain constants, any thread; nothing here owns anything.
// Times are seconds, sizes bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumar::relay {

// The logger every part of the relay writes to.
inline constexpr std::string_view LOG = "relay";
inline constexpr std::string_view INGEST_PATH = "live";
inline constexpr double WATCH_EVERY = 2.0;
inline constexpr double WATCH_STALE = 10.0;
// How often, between passes and while no stream is present, the watch asks whether one
// came: OBS's stream reaches the platforms this much after the receiver has it, not a
// whole watch period later. One small local request each.
inline constexpr double READY_PROBE_EVERY = 0.25;
// How long a pusher waits for its input, and for the platform to answer or take more of
// the stream, before it gives up: a platform that stalls with the connection open is
// then a pusher that ended, not one that seems to deliver. Five seconds in which a
// platform takes nothing at all (its buffer full, nothing acknowledged) is no congestion
// but a stall.
inline constexpr double PULL_LIMIT = 5.0;
inline constexpr double PUSH_LIMIT = 5.0;
inline constexpr std::array<double, 4> RESTART_PAUSES = {1.0, 2.0, 5.0, 10.0};
inline constexpr double HEALTHY_AFTER = 60.0;
inline constexpr double RECENT_WINDOW = 180.0;
inline constexpr double PLATFORM_TTL = 129600.0;
inline constexpr double CLOCK_SLACK = 600.0;
inline constexpr double HOLD_GAP = 120.0;
inline constexpr double RATE_SPAN = 6.0;
inline constexpr std::string_view TAG = "lumar";
inline constexpr int DEFAULT_RTMP_PORT = 1935;
inline constexpr int DEFAULT_API_PORT = 9997;

// How long stopping waits for a pusher or recorder, and for the receiver.
inline constexpr double CHILD_GRACE = 3.0;
inline constexpr double RECEIVER_GRACE = 5.0;
// The longest stop() waits for the relay's lock before it stops the children it knows
// anyway, and then for the watch thread before leaving it behind: the agent's exit has
// a limit of its own, and every child dies with the agent in any case.
inline constexpr double LOCK_WAIT = 2.0;
inline constexpr double WATCH_JOIN_WAIT = 2.0;
// The same trouble is logged once in this long.
inline constexpr double TROUBLE_QUIET = 60.0;

inline constexpr std::string_view REC_TAG = "rec";
// Ogg pages of half a second, each written out as it is made: a recorder killed
// mid-segment then leaves all but the last half second readable, not a bare header.
inline constexpr std::array<std::string_view, 15> REC_ARGS = {
    "-vn", "-ac", "1", "-ar", "16000", "-c:a", "libopus", "-b:a", "16k",
    "-page_duration", "500000", "-flush_packets", "1", "-f", "ogg"};
inline constexpr std::string_view REC_DIR = "sermon";
inline constexpr std::uint64_t REC_DISK_MIN = 209715200;
inline constexpr double REC_RETRY = 10.0;
inline constexpr double REC_RETRY_MAX = 300.0;
inline constexpr double REC_PLAT_OK = 10.0;

inline constexpr std::uint64_t HOME_RESERVE = 1073741824;

}  // namespace lumar::relay
