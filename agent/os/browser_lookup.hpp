// Where the login window's browser is looked for: the path the person set, then the places
// where Edge and Chrome install themselves. The rules are pure (the environment's values
// and a file probe come in), so Windows' places are checked on every system. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::os {

// Whether a file exists at the path.
using FileProbe = std::function<bool(const std::string&)>;

// The folders Windows names in its environment; empty when the variable is unset.
struct WindowsFolders {
    std::string program_files{};      // ProgramFiles
    std::string program_files_x86{};  // ProgramFiles(x86)
    std::string local_app_data{};     // LOCALAPPDATA
};

// The value of LUMAR_BROWSER with blanks and surrounding double quotes trimmed, when it
// names an existing file.
std::optional<std::string> named_browser(std::string_view value, const FileProbe& exists);

// The installed browsers, best first: Edge (present on every Windows 10 and 11) under
// ProgramFiles(x86), ProgramFiles and LOCALAPPDATA, then Chrome under ProgramFiles,
// ProgramFiles(x86) and LOCALAPPDATA. Both take the same flags.
std::vector<std::string> windows_browsers(const WindowsFolders& folders, const FileProbe& exists);

}  // namespace lumar::os
