// Opening agent.log in the home folder. Called once at start, after settings.txt was
// merged (so a bot key that comes only from the file is masked too) and before any
// other thread starts.
#pragma once

#include <filesystem>

namespace lumar::core {

inline constexpr const char* LOG_FILE = "agent.log";

// Creates the home folder, appends to agent.log in it (and to the terminal when started
// in one), remembers the own bot key as a secret. Gives the log file's path.
std::filesystem::path _setup_logging(const std::filesystem::path& home);

}  // namespace lumar::core
