// The named ports of the agent context: what the settings page may ask of the bot, the
// tray icon, and the bot's line to the owner from any thread. Each is a small interface
// its implementer owns; the context holds a pointer, null while no implementer exists in
// this mode or build, set in one place at start-up.
#pragma once

#include <string>

#include "agent/app/page_note.hpp"

namespace lumar::app {

// The settings page's calls into the bot (the bot's page room). The page's own threads;
// a lumar::UserError carries a text for people.
class PagePort {
public:
    virtual ~PagePort() = default;
    // Pairing with a code entered on the page.
    virtual std::string pair_code(const std::string& code) = 0;
    // The phone lock's recovery code and reset.
    virtual std::string lock_recover(const std::string& code) = 0;
    virtual std::string lock_reset() = 0;
    // Values typed on the page, connecting a platform from it, and stopping or starting
    // one platform's stream.
    virtual PageNote keys_put(const std::string& kind, const PageFields& fields) = 0;
    virtual PageNote connect(const std::string& name) = 0;
    virtual std::string hold(const std::string& name, bool stop) = 0;
};

// The tray icon: redraw from the current state, and a passing notice. Any thread.
class TrayPort {
public:
    virtual ~TrayPort() = default;
    virtual void refresh() = 0;
    virtual void notice(const std::string& text) = 0;
};

// A plain text to the owner's chat, from any thread (start-up hands it to the bot).
class OwnerLinePort {
public:
    virtual ~OwnerLinePort() = default;
    virtual void tell(const std::string& text) = 0;
};

}  // namespace lumar::app
