// Sealed input: in shared mode a secret is never typed into the chat, which passes
// through the service's server; the person gets a button to a page that encrypts the
// values for this computer, and the agent collects and opens the envelope. Event loop
// only, except seal_pair, which blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/keyboards.hpp"

namespace lumar::bot {

// Seconds since the epoch on the bot's clock: the time the stored inputs' deadlines use.
std::int64_t wall_seconds(const Clock& clock);

inline constexpr const char* SEAL_META = "seal_key";
// The inputs this agent opened, kept across a restart: code → kind and deadline.
inline constexpr const char* SEAL_OPEN_META = "seal_inputs";
inline constexpr std::chrono::seconds SEAL_LIFE{900};
inline constexpr std::chrono::seconds SEAL_IDLE{2};
inline constexpr const char* LOCK_KEY = "lock_key";
inline constexpr const char* LOCK_RECOVER = "lock_recover";

// One input this run opened: where to answer, the dialog it belongs to, and for the
// phone lock its mode.
struct SealEntry {
    std::string kind{};
    std::int64_t chat = 0;
    // The dialog the values belong to (the store never moves one), or null.
    telegram::Conversation* conversation = nullptr;
    bool fix = false;
    std::string way = "dress";
    MonoTime until{};
    std::string mode{};
};

struct SealInputs {
    std::map<std::string, SealEntry> open;
    std::set<std::string> handled;
    bool polling = false;
};

bool lock_kind(std::string_view kind);

// Sends the person to the sealed input page for a secret of the given kind, with the
// lead before the bot's own words; `conversation` is the dialog the values belong to, or
// null. True when the button was sent; otherwise the person has been told why not.
awaitable<bool> seal_ask(Env& env, std::int64_t chat, std::string kind, telegram::Conversation* conversation,
                         std::string lead);

// The computer's key pair, made and stored at first need. Blocking: a worker.
json seal_pair(app::AgentContext& ctx);

// Opens an input at the server and checks that the page will encrypt for this
// computer's key; nothing when it will not. Server refusals other than an unknown key
// reach the caller.
awaitable<std::optional<json>> seal_open_mine(Env& env, std::string kind, std::string hint, std::string mode = {});
// Records an input opened here (in memory and, for after a restart, in the vault) and
// starts the poll unless one runs.
awaitable<void> seal_expect(Env& env, std::string code, SealEntry entry);
// Drops every open input, or those of one kind.
void seal_forget(Env& env, std::optional<std::string> kind = std::nullopt);
// After the shared connection came up: one poll that collects an envelope filled in
// while the agent was away.
void seal_resume(Env& env);

// The button that opens an input for the kind when pressed.
telegram::InlineKeyboard seal_open_kb(const std::string& kind, bool again);
awaitable<void> cb_seal(Env& env, telegram::Context& ctx);

// Open inputs are forgotten on unbinding.
void seal_setup(Env& env);

// The key pair of a new pairing and the check-in's public key, for the rooms below.
class SealKeys : public SealKeysPort {
public:
    explicit SealKeys(Env& env) : env_(env) {}
    void new_pair() override;
    json checkin_extras() override;

private:
    Env& env_;
};

// The table of open inputs (made at first use).
SealInputs& seal_inputs(Env& env);

}  // namespace lumar::bot
