/*
 * Learns the RUTUBE channel name through the agent's Rutube client. It stores the name with a
 * seconds-since-epoch time in the vault meta "rt_channel". The returned pair lets callers tell a
 * first or unchanged name from a changed one.
 */
#include "agent/bot/connect/rt_channel.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/bot/connect/rt_texts.hpp"
#include "agent/platforms/rutube.hpp"

namespace lumar::bot {

namespace {

constexpr const char* RT_CHANNEL_META = "rt_channel";

// Anything but an object with a string "name" counts as no stored name.
std::string stored_name(secrets::Vault& vault) {
    auto record = vault.get_meta(RT_CHANNEL_META);
    if (!record.is_object() || !record.contains("name") || !record["name"].is_string()) return {};
    return record["name"].get<std::string>();
}

}  // namespace

std::pair<std::string, std::string> rt_channel_learn(app::Agent& agent, const Clock& clock,
                                                     const std::string& video_id, bool fresh) {
    // The old name is read before the optional drop, so a fresh login can still report a change.
    std::string previous = stored_name(agent.vault());
    if (fresh) agent.vault().drop_meta({RT_CHANNEL_META});
    std::string name;
    auto clients = agent.platforms();
    auto it = clients.find(platforms::RUTUBE);
    auto* rutube = it == clients.end() ? nullptr : dynamic_cast<platforms::Rutube*>(it->second.get());
    if (rutube) {
        try {
            name = rutube->channel_name(video_id);
        } catch (const std::exception& e) {
            log::warning(log::ROOT, fmt::runtime(LOG_RT_CHANNEL_FAILED), error_kind(e));
        }
    }
    // Examples: stored "A", the client missing or failing, fresh false gives ("A",""); with fresh
    // it gives ("","") and the meta stays dropped. Learning "B" over stored "A" gives ("B","A");
    // learning "A" again gives ("A","").
    if (name.empty()) return fresh ? std::pair<std::string, std::string>{} : std::pair{previous, std::string()};
    auto at = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    agent.vault().set_meta(RT_CHANNEL_META, {{"name", name}, {"at", at}});
    return {name, !previous.empty() && previous != name ? previous : std::string()};
}

}  // namespace lumar::bot
