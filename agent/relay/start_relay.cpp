/*
 * Resolves the receiver and ffmpeg programs, builds RelayOptions with the relay folder under the
 * agent home and, in cloud mode, the slot's ingest record, then creates and starts a RelayManager.
 * Each missing piece is logged and gives nullptr instead of a relay.
 */
#include "agent/relay/start_relay.hpp"

#include "agent/base/log.hpp"
#include "agent/os/process.hpp"
#include "agent/relay/relay_manager.hpp"

namespace lumar::relay {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_program(const std::string& value) {
    if (value.empty()) return std::nullopt;
    // The search path is tried first; only then is the value taken as a literal path, and only
    // when it names an existing regular file, so a directory is rejected.
    if (auto found = os::find_program(value)) return found;
    std::error_code ec;
    if (fs::is_regular_file(value, ec)) return fs::path(value);
    return std::nullopt;
}

std::shared_ptr<Relay> start_relay(const RelaySetup& setup) {
    auto mediamtx = resolve_program(setup.mediamtx);
    auto ffmpeg = resolve_program(setup.ffmpeg);
    if (!mediamtx || !ffmpeg) {
        log::warning("relay", "раздачи нет: не найден {}", !mediamtx ? "mediamtx" : "ffmpeg");
        return nullptr;
    }
    RelayOptions options{.home = setup.agent_home / "relay", .mediamtx = mediamtx->string(), .ffmpeg = ffmpeg->string()};
    // Cloud mode needs a slot number, and an ingest builder that throws is logged by its error
    // kind alone, not its message.
    if (setup.cloud) {
        if (!setup.slot) {
            log::error("relay", "нет номера места: раздача не поднята");
            return nullptr;
        }
        try {
            options.ingest = setup.ingest(*setup.slot);
        } catch (const std::exception& e) {
            log::error("relay", "раздача не поднята: {}", error_kind(e));
            return nullptr;
        }
    }
    auto relay = std::make_shared<RelayManager>(std::move(options));
    // Started with no change callback.
    relay->start();
    return relay;
}

}  // namespace lumar::relay
