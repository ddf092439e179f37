#include "agent/core/settings.hpp"

#include <unistd.h>

#include <cstdlib>

#include "agent/base/files.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"

namespace lumar::core {

namespace fs = std::filesystem;

namespace {

// No address of the service is built in: a deployment names its server in LUMAR_SERVER,
// and until then nothing (no agent key above all) can go to a host nobody chose.
constexpr const char* DEFAULT_SERVER = "https://server.lumar.invalid";
// The shared bot is reached only through the service's gateway, which authorises the
// agent by its agent key; this value only fills the bot-key place of the address.
constexpr const char* DEFAULT_SHARED_BOT_TOKEN = "8:gqzxk";

// Fixed before the file is read: a value in the file must not pretend to change them.
bool read_before_file(std::string_view key) { return key == "LUMAR_HOME" || key == "LUMAR_CLOUD"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view raw) {
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    std::string content = utf8::repair(raw);
    std::vector<std::pair<std::string, std::string>> out;
    std::string_view rest = content;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = text::trim_white(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(text::trim_white(line.substr(0, eq)));
        if (key.empty()) continue;
        out.emplace_back(std::move(key), std::string(text::trim_white(line.substr(eq + 1))));
    }
    return out;
}

std::vector<fs::path> settings_places(const fs::path& exe, const fs::path& program, const fs::path& home) {
    std::vector<fs::path> places;
    for (const fs::path& dir : {exe, program, home, home.parent_path()}) {
        fs::path file = dir / SETTINGS_FILE;
        bool seen = false;
        for (const auto& p : places) seen = seen || p == file;
        if (!seen) places.push_back(file);
    }
    return places;
}

std::optional<fs::path> _load_settings(const std::vector<fs::path>& places) {
    for (const auto& file : places) {
        std::optional<std::string> content;
        try {
            content = files::read(file);
        } catch (const fs::filesystem_error&) {
            continue;  // unreadable: as if it were not there
        }
        if (!content) continue;
        for (const auto& [key, value] : parse_settings(*content)) {
            if (read_before_file(key) || key.find('=') != std::string::npos) continue;
            if (std::getenv(key.c_str()) == nullptr) ::setenv(key.c_str(), value.c_str(), 0);
        }
        return file;
    }
    return std::nullopt;
}

fs::path exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path program_dir() {
    // Installed: the version folder holds both. Built from source: build/bin/agent with
    // the assets two folders up.
    fs::path dir = exe_dir();
    for (const fs::path& probe : {dir, dir.parent_path(), dir.parent_path().parent_path()}) {
        std::error_code ec;
        if (fs::is_directory(probe / "assets", ec)) return probe;
    }
    return dir;
}

fs::path home_dir() {
    std::string home = env("LUMAR_HOME");
    if (!home.empty()) return fs::absolute(home);
    std::string user_home = env("HOME");
    return fs::path(user_home.empty() ? "." : user_home) / ".lumar";
}

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

std::string bot_token() { return std::string(text::trim_white(env("LUMAR_BOT_TOKEN"))); }

std::string shared_bot_token() {
    std::string key(text::trim_white(env("LUMAR_SHARED_BOT_TOKEN")));
    return key.empty() ? DEFAULT_SHARED_BOT_TOKEN : key;
}

std::string server_url() {
    std::string url(text::trim_white(env("LUMAR_SERVER")));
    return url.empty() ? DEFAULT_SERVER : url;
}

std::string mediamtx_program() {
    std::string p = env("LUMAR_MEDIAMTX");
    return p.empty() ? "mediamtx" : p;
}

std::string ffmpeg_program() {
    std::string p = env("LUMAR_FFMPEG");
    return p.empty() ? "ffmpeg" : p;
}

std::string tg_api() { return std::string(text::trim_white(env("LUMAR_TG_API"))); }

bool cloud_mode() { return env("LUMAR_CLOUD") == "1"; }

bool bot_key_well_formed(std::string_view key) {
    auto colon = key.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= key.size()) return false;
    if (text::has_white(key)) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

}  // namespace lumar::core
