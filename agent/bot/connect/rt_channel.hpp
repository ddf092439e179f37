// The RUTUBE channel's name as the agent last learned it: asked from RUTUBE, kept in the
// vault meta "rt_channel" with the time it was learned. Blocking: worker threads.
#pragma once

#include <string>
#include <utility>

#include "agent/app/bootstrap.hpp"
#include "agent/base/clock.hpp"

namespace lumar::bot {

// Asks RUTUBE for the channel of the video (any when empty). With `fresh` (a new login)
// the stored name is forgotten first. Gives (name, previous name when it changed); the
// stored name and no previous one when nothing was learned (nothing with `fresh`).
std::pair<std::string, std::string> rt_channel_learn(app::Agent& agent, const Clock& clock,
                                                     const std::string& video_id = {}, bool fresh = false);

}  // namespace lumar::bot
