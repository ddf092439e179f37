// Conversions between the relay's stored seconds (doubles, as its files keep them) and
// the clocks' own types. Pure functions, any thread.
#pragma once

#include <chrono>

#include "agent/base/clock.hpp"

namespace lumar::relay {

inline std::chrono::steady_clock::duration span(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

inline double seconds_of(WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace lumar::relay
