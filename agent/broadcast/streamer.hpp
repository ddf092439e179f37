// One broadcast on every bound platform: creates (or, in the advance form, prepares)
// it on each in a fixed order, asks each back whether it exists, and gathers one result
// with a line per platform. Blocking: run on a worker thread. Owns no platform client.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/platforms/platform.hpp"

namespace lumar::broadcast {

struct OnePlatform {
    std::string platform{};
    bool ok = false;
    std::string watch_url{};
    std::string push_url{};
    std::string rtmp_url{};
    std::string stream_key{};
    std::string status{};
    std::string error{};
    std::string broadcast_id{};
    std::string stream_id{};
    bool held = false;
};

struct StreamResult {
    std::string title{};
    std::chrono::local_seconds when{};
    std::vector<OnePlatform> parts{};

    int ok_count() const;
    // Platform name -> (ingest address, key) for every created part that has both.
    std::map<std::string, std::pair<std::string, std::string>> relay_targets() const;
    // The report: title, count, one line per part.
    std::string message() const;
};

using platforms::PlatformMap;

inline const std::vector<std::string> DEFAULT_ORDER = {platforms::YOUTUBE, platforms::RUTUBE, platforms::VK};

StreamResult create_stream(const PlatformMap& platforms, const std::string& title, std::chrono::local_seconds when,
                           const std::string& description = {},
                           const std::optional<std::filesystem::path>& cover = {},
                           const std::vector<std::string>& order = DEFAULT_ORDER);

StreamResult prepare_stream(const PlatformMap& platforms, const std::string& title, std::chrono::local_seconds when,
                            const std::string& description = {},
                            const std::optional<std::filesystem::path>& cover = {},
                            const std::vector<std::string>& order = DEFAULT_ORDER, bool auto_stop = true);

// The text a failed call leaves in a part: trimmed, the error's type name when empty,
// at most 140 characters.
std::string error_text(const std::exception& e);

}  // namespace lumar::broadcast
