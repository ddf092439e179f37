// The named ports through which a room reaches work done by a room above it or by the
// program around the bot. Each is a small interface; the room or start-up code named in
// its comment implements it, and the environment holds a pointer to each. A port that a
// mode or this build lacks stays null, and start-up decides them all in one place, so a
// handler's reach shows in these types instead of in hooks that fail at run time.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "agent/base/async.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

// The watch's shared state (the watch room): its health pass, which the check-in runs
// too, and what the other rooms may know of the relay's troubles. Event loop only,
// except where marked.
class WatchPort {
public:
    virtual ~WatchPort() = default;
    // One health pass: checks every platform, stores the snapshot, tells the owner what
    // changed; gives the statuses.
    virtual awaitable<std::map<std::string, std::string>> health_pass() = 0;
    // The relay's watch loop has been dead long enough to count as stopped. Any thread.
    virtual bool relay_stuck() const = 0;
    // A new broadcast exists: the reminder that no stream came starts afresh.
    virtual void forget_no_stream() = 0;
};

// The updater's turn in a check-in (the updater). Event loop only.
class UpdaterPort {
public:
    virtual ~UpdaterPort() = default;
    // The latest release record of a check-in; true when a version was installed and
    // the agent must restart.
    virtual awaitable<bool> offer(const nlohmann::json& latest) = 0;
    // The versions a check-in names, for the latest-version watcher.
    virtual void fresh(const std::optional<std::string>& latest, const std::optional<std::string>& routes_rev) = 0;
    // Restarts the agent after an installed update, once the login window is free.
    virtual void restart_after_update() = 0;
};

// What the program around the bot does on the bot's word (start-up). Any thread.
class HostPort {
public:
    virtual ~HostPort() = default;
    // Opens the settings page once per run; an unbinding asks again.
    virtual void show_settings_once() = 0;
};

// Cloud mode's host (start-up in cloud mode): the mark that tells the host the church
// is gone. Any thread.
class CloudPort {
public:
    virtual ~CloudPort() = default;
    virtual void leave_gone_mark() = 0;
};

// The sealed input's key pair (the secrets room), for pairing and the check-in below it.
class SealKeysPort {
public:
    virtual ~SealKeysPort() = default;
    // A new shared pairing: a new key pair for sealed input. Blocking.
    virtual void new_pair() = 0;
    // The check-in's extras of shared mode (public key, church title). Blocking.
    virtual nlohmann::json checkin_extras() = 0;
};

// The platform card's actions (the connect room), for the status screen below it.
class CardPort {
public:
    virtual ~CardPort() = default;
    // The card's one action: the setup dialog or the login window.
    virtual awaitable<void> fix(telegram::Context& ctx, std::string platform) = 0;
    // The VK way menu.
    virtual awaitable<void> vk_way_menu(telegram::Context& ctx) = 0;
};

// Finishing a platform's setup with complete values (the connect room's setup, for its
// RUTUBE login window): stores, proves, answers in the chat; true when connected.
class SetupPort {
public:
    virtual ~SetupPort() = default;
    virtual awaitable<bool> finish(std::int64_t chat, std::string platform, nlohmann::json record) = 0;
};

// Creating the broadcast a conversation's data describe (the broadcast room), for the
// plan's dialog, whose new part stands at the wizard's confirmation.
class CreationPort {
public:
    virtual ~CreationPort() = default;
    virtual awaitable<void> create(telegram::Context& ctx) = 0;
};

}  // namespace lumar::bot
