// The browser of the RUTUBE login window: finding an installed one, starting it with its
// own profile, and stopping it. Blocking; any thread (meant for worker threads). Owns
// nothing: the started process is handed to the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/os/process.hpp"

namespace lumar::os {

// LUMAR_BROWSER when it names an existing file (blanks and surrounding double quotes
// trimmed), else the system's own places for Edge, then Chrome (browser_lookup.hpp);
// nullopt when none.
std::optional<std::filesystem::path> find_login_browser();

// The browser started with these arguments after its path, all standard streams on the
// null device. The window outlives a killed agent on purpose: the next start finds it
// through its profile and closes it. Throws SpawnError.
Child start_login_browser(const std::filesystem::path& browser, const std::vector<std::string>& args);

// Waits for the browser to end (5 s when it was told to close through its port, else
// 1 s), then terminates it with 3 s of grace, then kills it.
void stop_login_browser(const Child& browser, bool closed_through_port);

}  // namespace lumar::os
