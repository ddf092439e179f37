#include "agent/secrets/platform_config.hpp"

#include <cstdlib>

#include "agent/base/files.hpp"
#include "agent/base/json.hpp"
#include "agent/base/text.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/texts.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::secrets {

namespace fs = std::filesystem;

namespace {

// A field as text: strings as they are, numbers written out, anything else empty.
std::string as_text(const json& record, const char* field) {
    auto it = record.find(field);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

void write_json(WorkingFile& file, const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    file.write_text(text);
    wipe_string(text);
}

void remove_quietly(WorkingFile& file) {
    try {
        file.remove(true);
    } catch (const std::exception&) {
        // Left in the private run folder; the next activate overwrites or removes it.
    }
}

json read_json(const WorkingFile& file) {
    std::string text = file.read_text();
    auto parsed = lumar::json::try_parse(text);
    wipe_string(text);
    if (!parsed) throw lumar::json::ParseError(texts::WORKING_FILE_NOT_JSON);
    return std::move(*parsed);
}

}  // namespace

std::string vk_mode(const json& record) {
    std::string mode(text::trim(as_text(record, "mode")));
    if (!mode.empty()) return mode;
    if (!as_text(record, "token").empty()) return "token";
    if (!as_text(record, "stream_key").empty()) return "key";
    return {};
}

PlatformConfig::PlatformConfig(fs::path run_dir)
    : run_dir_(std::move(run_dir)),
      yt_disk_(std::make_shared<DiskFile>(run_dir_ / YT_TOKEN_NAME)),
      rutube_disk_(std::make_shared<DiskFile>(run_dir_ / RUTUBE_COOKIES_NAME)),
      yt_(yt_disk_),
      rutube_(rutube_disk_) {
    values_[std::string(VK_API_VERSION)] = DEFAULT_VK_API_VERSION;
}

fs::path PlatformConfig::default_run_dir() {
    if (const char* run = std::getenv("LUMAR_RUN"); run && *run) return run;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : ".") / ".lumar" / "run";
}

std::string PlatformConfig::value(std::string_view name) const {
    std::lock_guard hold(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

void PlatformConfig::set_value(std::string_view name, std::string value) {
    std::lock_guard hold(mutex_);
    values_[std::string(name)] = std::move(value);
}

std::shared_ptr<WorkingFile> PlatformConfig::yt_token_file() const {
    std::lock_guard hold(mutex_);
    return yt_;
}

std::shared_ptr<WorkingFile> PlatformConfig::rutube_cookies_file() const {
    std::lock_guard hold(mutex_);
    return rutube_;
}

std::vector<std::string> PlatformConfig::activate(Vault& vault) {
    files::make_private_dir(run_dir_);
    std::lock_guard vault_hold(Vault::write_lock());
    for (auto name : {VK_ACCESS_TOKEN, VK_GROUP_ID, VK_STREAM_URL, VK_STREAM_KEY, VK_MODE, YT_STREAM_ID})
        set_value(name, {});
    auto yt = yt_token_file();
    auto rutube = rutube_cookies_file();

    if (VaultLayer* layer = vault.layer(); layer && layer->locked()) {
        // Only the public shadow is visible: no secret value, no working file.
        if (auto vk = vault.get("vk")) {
            set_value(VK_GROUP_ID, as_text(*vk, "group_id"));
            set_value(VK_MODE, vk_mode(*vk));
        }
        if (auto youtube = vault.get("youtube")) set_value(YT_STREAM_ID, as_text(*youtube, "stream_id"));
        return layer->names();
    }

    std::vector<std::string> bound;
    if (auto vk = vault.get("vk")) {
        std::string token = as_text(*vk, "token");
        std::string group = as_text(*vk, "group_id");
        std::string url = as_text(*vk, "rtmp_url");
        std::string key = as_text(*vk, "stream_key");
        std::string mode = vk_mode(*vk);
        if (mode == "miniapp") {
            token.clear();
            url.clear();
            key.clear();
            if (!group.empty()) bound.push_back("vk");
        } else {
            if (mode == "key" || mode == "dress") token.clear();
            if (!token.empty() || !key.empty()) bound.push_back("vk");
        }
        set_value(VK_ACCESS_TOKEN, std::move(token));
        set_value(VK_GROUP_ID, std::move(group));
        set_value(VK_STREAM_URL, std::move(url));
        set_value(VK_STREAM_KEY, std::move(key));
        set_value(VK_MODE, std::move(mode));
    }
    if (auto youtube = vault.get("youtube")) {
        set_value(YT_STREAM_ID, as_text(*youtube, "stream_id"));
        auto token = youtube->find("token");
        if (token != youtube->end() && token->is_object()) {
            write_json(*yt, *token);
        } else {
            remove_quietly(*yt);
        }
        bound.push_back("youtube");
    } else {
        remove_quietly(*yt);
    }
    if (auto rt = vault.get("rutube")) {
        auto cookies = rt->find("cookies");
        if (cookies != rt->end() && cookies->is_object()) {
            write_json(*rutube, *cookies);
        } else {
            remove_quietly(*rutube);
        }
        bound.push_back("rutube");
    } else {
        remove_quietly(*rutube);
    }
    return bound;
}

void PlatformConfig::persist(Vault& vault) {
    std::lock_guard vault_hold(Vault::write_lock());
    auto yt = yt_token_file();
    if (yt->exists()) {
        json token = read_json(*yt);
        json record = vault.get("youtube").value_or(json::object());
        record["token"] = std::move(token);
        if (std::string stream = value(YT_STREAM_ID); !stream.empty()) record["stream_id"] = stream;
        vault.put("youtube", record);
    }
    auto rutube = rutube_cookies_file();
    if (rutube->exists()) {
        json cookies = read_json(*rutube);
        json record = vault.get("rutube").value_or(json::object());
        record["cookies"] = std::move(cookies);
        vault.put("rutube", record);
    }
    if (std::string token = value(VK_ACCESS_TOKEN); !token.empty()) {
        json record = vault.get("vk").value_or(json::object());
        record["token"] = token;
        record["group_id"] = value(VK_GROUP_ID);
        vault.put("vk", record);
    }
}

void PlatformConfig::shred() {
    remove_quietly(*yt_token_file());
    remove_quietly(*rutube_cookies_file());
}

void PlatformConfig::use_memory(std::optional<MemPair> files) {
    std::lock_guard hold(mutex_);
    if (files) {
        yt_ = files->first;
        rutube_ = files->second;
    } else {
        yt_ = yt_disk_;
        rutube_ = rutube_disk_;
    }
}

}  // namespace lumar::secrets
