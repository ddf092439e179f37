// The agent's settings: environment variables, with settings.txt merged in once at
// start (the real environment wins). Readers look at the environment afresh on every
// call; the merge runs before any thread starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumar::core {

inline constexpr const char* SETTINGS_FILE = "settings.txt";

// "key=value" lines of a settings file: BOM dropped, undecodable bytes replaced,
// blank, "#" and "="-less lines skipped, split at the first "=", both sides trimmed of
// any Unicode white space (a key pasted from a messenger may bring a no-break space).
std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view text);

// Where settings.txt is looked for, in order: the executable's folder, the folder of
// the program's own files, the home folder, the home folder's parent.
std::vector<std::filesystem::path> settings_places(const std::filesystem::path& exe_dir,
                                                   const std::filesystem::path& program_dir,
                                                   const std::filesystem::path& home);

// Reads the first settings.txt found and puts each key the environment lacks into it.
// Gives the file that was read, if any.
std::optional<std::filesystem::path> _load_settings(const std::vector<std::filesystem::path>& places);

// Folder of the running executable.
std::filesystem::path exe_dir();
// Folder of the program's own files (the one holding "assets"): the executable's folder
// when installed, the source tree in a development build.
std::filesystem::path program_dir();

// The home folder: LUMAR_HOME, else ".lumar" in the user's home folder.
std::filesystem::path home_dir();

// Readers of single settings, trimmed of Unicode white space where a person may have
// typed or pasted spaces.
std::string env(const char* name, const char* fallback = "");
std::string bot_token();          // LUMAR_BOT_TOKEN, trimmed
std::string shared_bot_token();   // LUMAR_SHARED_BOT_TOKEN, the shared bot's fixed key
std::string server_url();         // LUMAR_SERVER
std::string mediamtx_program();   // LUMAR_MEDIAMTX
std::string ffmpeg_program();     // LUMAR_FFMPEG
std::string tg_api();             // LUMAR_TG_API
bool cloud_mode();                // LUMAR_CLOUD == "1"

// The form of a bot key: no white space, digits before a colon, something after it.
bool bot_key_well_formed(std::string_view key);

}  // namespace lumar::core
