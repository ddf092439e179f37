/*
 * Builds and holds the agent's platform state: the vault, the shared platform configuration, the
 * phone lock and one client per bound platform. refresh() first saves any renewed logins into the
 * vault, then activates the configuration to learn the bound names, then builds clients unless the
 * lock is locked. It publishes both lists together under mutex_, so bound(), platforms() and
 * statuses() read a matching snapshot. channels() and title() read vault records; YouTube values
 * missing from the vault are asked once from the API and written back.
 */
#include "agent/app/bootstrap.hpp"

#include "agent/base/json.hpp"
#include "agent/base/log.hpp"
#include "agent/app/key_status.hpp"
#include "agent/platforms/rutube.hpp"
#include "agent/platforms/vk.hpp"
#include "agent/platforms/youtube.hpp"

namespace lumar::app {

using nlohmann::json;

namespace {

// Empty is false, as is any sign or space: "123" passes, "-5" and "" do not.
bool digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// {"group_id": 42} gives "42" and {"group_id": "club"} gives "club"; a missing key, a float, a
// bool or a non-object record gives "".
std::string as_text(const json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return {};
    const json& v = record[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return {};
}

}  // namespace

// The initialisers read options_, not the moved-from argument; they rely on options_, vault_,
// config_ and lock_ being declared in this order.
Agent::Agent(std::filesystem::path home, AgentOptions options)
    : options_(std::move(options)),
      vault_(home, options_.vault),
      config_(std::make_shared<secrets::PlatformConfig>(
          options_.run_dir.empty() ? secrets::PlatformConfig::default_run_dir() : options_.run_dir)),
      lock_(vault_, *config_, home, *options_.clock) {
    // Set before refresh(), which hands options_.rutube to the RUTUBE client it builds.
    if (options_.rutube.state_file.empty()) options_.rutube.state_file = home / "rutube_refresh.state";
    refresh();
}

void Agent::refresh() {
    std::vector<std::string> bound;
    {
        // A client may have renewed its login in a working file (RUTUBE spends the old
        // pair as it renews); activating rewrites those files from the vault, so the
        // renewal goes into the vault first, in the same hold of the lock.
        std::lock_guard vault_hold(secrets::Vault::write_lock());
        try {
            config_->keep_renewed(vault_);
        } catch (const std::exception& e) {
            log::warning(log::ROOT, "продлённые входы площадок не сохранились: {}", error_kind(e));
        }
        bound = config_->activate(vault_);
    }
    // Clients are built outside mutex_, so readers are not held up by construction; while locked
    // the map stays empty but the bound names are still kept.
    auto clients = lock_.locked() ? platforms::PlatformMap{} : build_platforms(bound);
    // Both fields change under one hold, so a reader never sees new names with old clients.
    std::lock_guard hold(mutex_);
    bound_ = std::move(bound);
    platforms_ = std::move(clients);
}

platforms::PlatformMap Agent::build_platforms(const std::vector<std::string>& bound) const {
    platforms::ClientContext context{
        .http = options_.http, .routes = options_.routes, .config = config_, .clock = options_.clock};
    platforms::PlatformMap out;
    // Names with no client here are skipped, so the map can hold fewer entries than bound.
    for (const auto& name : bound) {
        if (name == platforms::YOUTUBE) out[name] = std::make_shared<platforms::YouTube>(context);
        else if (name == platforms::RUTUBE) out[name] = std::make_shared<platforms::Rutube>(context, options_.rutube);
        else if (name == platforms::VK) out[name] = std::make_shared<platforms::Vk>(context);
    }
    return out;
}

std::vector<std::string> Agent::bound() const {
    std::lock_guard hold(mutex_);
    return bound_;
}

platforms::PlatformMap Agent::platforms() const {
    std::lock_guard hold(mutex_);
    return platforms_;
}

// The lock state and the two snapshots are read separately, not under one hold.
std::map<std::string, std::string> Agent::statuses() { return statuses_of(lock_.locked(), bound(), platforms()); }

// Any read failure or non-object value becomes an empty object, so callers can index it without
// checks.
json Agent::record(std::string_view name) {
    try {
        auto found = vault_.get(name);
        return found && found->is_object() ? *found : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

std::string Agent::youtube_field(const char* field, const char* part) {
    if (std::string stored = as_text(record(platforms::YOUTUBE), field); !stored.empty()) return stored;
    auto clients = platforms();
    auto it = clients.find(platforms::YOUTUBE);
    auto* youtube = it == clients.end() ? nullptr : dynamic_cast<platforms::YouTube*>(it->second.get());
    if (!youtube) return {};
    std::string found;
    try {
        json channel = youtube->own_channel(part);
        // Part "id" reads the channel's id; any other part reads snippet.title.
        found = std::string(part) == "id" ? lumar::json::str(channel, "id")
                                          : (channel.is_object() && channel.contains("snippet")
                                                 ? lumar::json::str(channel["snippet"], "title")
                                                 : std::string());
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "канал YouTube не узнал: {}", error_kind(e));
        return {};
    }
    // An empty answer is neither stored nor returned, so the next call asks the API again.
    if (found.empty()) return {};
    try {
        std::lock_guard hold(secrets::Vault::write_lock());
        // Read again under the write lock, so the put keeps the record's other fields as they
        // stand now.
        json current = record(platforms::YOUTUBE);
        current[field] = found;
        vault_.put(platforms::YOUTUBE, current);
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "не смог записать канал YouTube: {}", error_kind(e));
    }
    // The value is returned even when writing it back failed.
    return found;
}

std::map<std::string, std::string> Agent::channels() {
    std::map<std::string, std::string> out;
    // Only a numeric group id counts as a channel; title() uses a non-numeric one instead, so
    // "12345" lands here and "mychurch" there.
    if (std::string group = as_text(record(platforms::VK), "group_id"); digits(group)) out[platforms::VK] = group;
    if (std::string id = youtube_field("channel_id", "id"); !id.empty()) out[platforms::YOUTUBE] = id;
    if (std::string id = as_text(record(platforms::RUTUBE), "channel_id"); !id.empty()) out[platforms::RUTUBE] = id;
    return out;
}

std::string Agent::title() {
    if (std::string title = youtube_field("channel_title", "snippet"); !title.empty()) return title;
    std::string group = as_text(record(platforms::VK), "group_id");
    return !group.empty() && !digits(group) ? group : std::string();
}

}  // namespace lumar::app
