/*
 * Creates or prepares one broadcast across the platforms of a PlatformMap, visiting them in a
 * given name order and collecting one OnePlatform part each into a StreamResult. A failed call
 * becomes a part that holds only its error. A verification that answers no keeps the watch link
 * but leaves the part failed. A verification that itself throws only weakens the status.
 * StreamResult then counts the good parts, builds the report from the broadcast texts, and hands
 * out address-and-key pairs for the relay.
 */
#include "agent/broadcast/streamer.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/errors.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/broadcast/texts.hpp"
#include "agent/platforms/capabilities.hpp"

namespace lumar::broadcast {

namespace {

// Cap on error text in a report line, in characters as utf8::cut counts them.
constexpr size_t ERROR_LIMIT = 140;

// An unknown platform name is shown as it is.
std::string label(const std::string& platform) {
    if (platform == platforms::YOUTUBE) return "▶️ YouTube";
    if (platform == platforms::RUTUBE) return "🟣 RUTUBE";
    if (platform == platforms::VK) return "🔵 VK";
    return platform;
}

// Visits follow the order list, not the map's sorted order. Names missing from the map or mapped
// to a null client are skipped, and a name listed twice is visited twice.
template <class Visit>
void each(const PlatformMap& map, const std::vector<std::string>& order, Visit visit) {
    for (const auto& name : order) {
        auto it = map.find(name);
        if (it != map.end() && it->second) visit(name, *it->second);
    }
}

}  // namespace

std::string error_text(const std::exception& e) {
    // A blank message falls back to error_kind, so the line still says what kind of failure
    // happened.
    std::string text(text::trim(e.what()));
    if (text.empty()) text = error_kind(e);
    return utf8::cut(text, ERROR_LIMIT);
}

int StreamResult::ok_count() const {
    int n = 0;
    for (const auto& p : parts) n += p.ok ? 1 : 0;
    return n;
}

std::map<std::string, std::pair<std::string, std::string>> StreamResult::relay_targets() const {
    std::map<std::string, std::pair<std::string, std::string>> out;
    // A part needs ok plus both address and key. Held parts from prepare_stream carry no key, so
    // they never appear. If one platform has two such parts, the later one wins.
    for (const auto& p : parts)
        if (p.ok && !p.rtmp_url.empty() && !p.stream_key.empty()) out[p.platform] = {p.rtmp_url, p.stream_key};
    return out;
}

std::string StreamResult::message() const {
    // Example: three parts with two ok fill the count line with 2 and 3.
    std::string out = fmt::format(fmt::runtime(texts::REPORT_TITLE), title) + "\n" +
                      fmt::format(fmt::runtime(texts::REPORT_COUNT), ok_count(), parts.size());
    // Good parts show link and status, failed ones only the error, even when a failed part has a
    // watch link.
    for (const auto& p : parts)
        out += "\n" + (p.ok ? fmt::format(fmt::runtime(texts::LINE_OK), label(p.platform), p.watch_url, p.status)
                            : fmt::format(fmt::runtime(texts::LINE_FAILED), label(p.platform), p.error));
    return out;
}

StreamResult create_stream(const PlatformMap& map, const std::string& title, std::chrono::local_seconds when,
                           const std::string& description, const std::optional<std::filesystem::path>& cover,
                           const std::vector<std::string>& order) {
    // Parts are appended in visiting order, which fixes the order of report lines.
    StreamResult result{.title = title, .when = when, .parts = {}};
    each(map, order, [&](const std::string& name, platforms::Platform& platform) {
        OnePlatform part{.platform = name};
        platforms::BroadcastInfo info;
        try {
            info = platform.create_broadcast(title, when, description, cover);
        } catch (const std::exception& e) {
            part.error = error_text(e);
            result.parts.push_back(std::move(part));
            return;
        }
        try {
            // Asks the platform whether the broadcast it just made exists.
            auto check = platform.verify_broadcast(info.broadcast_id);
            if (!check.ok) {
                // Created but not confirmed: its key must not reach the relay.
                part.watch_url = info.watch_url;
                part.error = check.detail.empty() ? texts::NOT_CONFIRMED : check.detail;
                result.parts.push_back(std::move(part));
                return;
            }
            part.status = check.status;
        } catch (const std::exception&) {
            // A check that throws is not taken as a refusal: the part stays usable, marked
            // unverified.
            part.status = texts::UNVERIFIED;
        }
        // Reached only when creation succeeded and the check did not refuse.
        part.ok = true;
        part.watch_url = info.watch_url;
        // The full push address comes from BroadcastInfo, alongside the separate RTMP address and
        // key.
        part.push_url = info.full_push_url();
        part.rtmp_url = info.rtmp_url;
        part.stream_key = info.stream_key;
        part.broadcast_id = info.broadcast_id;
        part.stream_id = info.stream_id;
        result.parts.push_back(std::move(part));
    });
    return result;
}

StreamResult prepare_stream(const PlatformMap& map, const std::string& title, std::chrono::local_seconds when,
                            const std::string& description, const std::optional<std::filesystem::path>& cover,
                            const std::vector<std::string>& order, bool auto_stop) {
    StreamResult result{.title = title, .when = when, .parts = {}};
    each(map, order, [&](const std::string& name, platforms::Platform& platform) {
        // held marks every part of the advance form, whether it succeeds or not.
        OnePlatform part{.platform = name, .held = true};
        // A platform without the Preparer capability counts as ok with nothing made yet; its
        // broadcast is left for later under LATER.
        auto* preparer = platforms::find<platforms::Preparer>(&platform);
        if (!preparer) {
            part.ok = true;
            part.status = texts::LATER;
            result.parts.push_back(std::move(part));
            return;
        }
        platforms::BroadcastInfo info;
        try {
            // Only YouTube gets the caller's auto_stop; every other platform is always asked with
            // true.
            info = preparer->prepare_broadcast(title, when, description, cover,
                                               name == platforms::YOUTUBE ? auto_stop : true);
        } catch (const std::exception& e) {
            part.error = error_text(e);
            result.parts.push_back(std::move(part));
            return;
        }
        part.status = texts::HELD_STATUS;
        // Verification is skipped for VK and when no id came back; such a part keeps the plain
        // held status.
        if (!info.broadcast_id.empty() && name != platforms::VK) {
            try {
                auto check = platform.verify_broadcast(info.broadcast_id);
                if (!check.ok) {
                    part.watch_url = info.watch_url;
                    part.broadcast_id = info.broadcast_id;
                    part.error = check.detail.empty() ? texts::NOT_CONFIRMED : check.detail;
                    result.parts.push_back(std::move(part));
                    return;
                }
            } catch (const std::exception&) {
                // When the check itself fails, the unverified suffix is appended to the held
                // status.
                part.status = std::string(texts::HELD_STATUS) + texts::HELD_UNVERIFIED;
            }
        }
        // No key and no push address: a held part never becomes a relay target.
        part.ok = true;
        // Unlike create_stream, neither stream key nor push address is copied.
        part.watch_url = info.watch_url;
        part.rtmp_url = info.rtmp_url;
        part.broadcast_id = info.broadcast_id;
        part.stream_id = info.stream_id;
        result.parts.push_back(std::move(part));
    });
    return result;
}

}  // namespace lumar::broadcast
