// Closing files and folders to every account but the one that runs the agent.
// Any thread. A false result is logged by the caller's rules and never fatal.
#pragma once

#include <filesystem>

namespace lumar::os {

// Restricts an existing file to the owner (0600). Logs "права на %s не поставил: %s"
// and returns false on failure.
bool owner_only(const std::filesystem::path& file);

}  // namespace lumar::os
