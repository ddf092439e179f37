// Creating the relay at start-up: finds the receiver and ffmpeg programs and, when both
// exist, creates and starts the relay. Called once from the start-up thread; the
// caller owns the returned relay and stops it at exit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/relay/receiver.hpp"
#include "agent/relay/relay.hpp"

namespace lumar::relay {

struct RelaySetup {
    std::filesystem::path agent_home;  // the relay works in its "relay" subfolder
    std::string mediamtx = "mediamtx";  // setting LUMAR_MEDIAMTX
    std::string ffmpeg = "ffmpeg";      // setting LUMAR_FFMPEG
    bool cloud = false;
    std::optional<int> slot;                   // cloud mode: the church's slot number
    std::function<Ingest(int slot)> ingest;    // cloud mode: builds the slot's record; may throw
};

// A program name found on the search path, else the value itself when such a file exists.
std::optional<std::filesystem::path> resolve_program(const std::string& value);

// The started relay, or nullptr when the agent runs without one (a program is missing,
// or cloud mode lacks its slot or stream secrets; the reason is logged).
std::shared_ptr<Relay> start_relay(const RelaySetup& setup);

}  // namespace lumar::relay
