// What every bot handler shares: the agent context, the bot object, the dispatcher's
// conversations, the process-wide marks (a revocation running, a people read running,
// a refusal check running) and the ports of the rooms above. One per process, made at
// start-up; event loop only unless a member says otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/app/context.hpp"
#include "agent/base/async.hpp"
#include "agent/base/clock.hpp"
#include "agent/bot/core/ports.hpp"
#include "agent/telegram/bot.hpp"
#include "agent/telegram/conversation.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

using nlohmann::json;

struct Env;
struct PlanState;
struct SealInputs;

// The values of one opened sealed envelope, handed to the dialog of its kind: the chat to
// answer in, the dialog that asked (absent after a restart), whether it came from the
// repair dialog, the VK way chosen, and the parsed fields.
struct SealValues {
    std::string kind{};
    std::int64_t chat = 0;
    telegram::Conversation* conversation = nullptr;
    bool fix = false;
    std::string way = "dress";
    json fields = json::object();
    // The whole decrypted text, for kinds whose value is a file rather than fields.
    std::string plaintext{};
};
using SealApply = std::function<awaitable<void>(Env&, SealValues)>;

struct Env {
    Env(app::AgentContext& ctx, telegram::Bot& bot, telegram::ConversationStore& conversations)
        : ctx(ctx), bot(bot), conversations(conversations) {}

    app::AgentContext& ctx;
    telegram::Bot& bot;
    telegram::ConversationStore& conversations;
    SystemClock system_clock;
    const Clock* clock = &system_clock;
    // The folder of the program's own files (the cover fonts live under it).
    std::filesystem::path program_dir{};

    // One revocation at a time, process-wide.
    bool revoking = false;
    // The people read in progress (shared mode), for the route to wait on.
    std::shared_ptr<AsyncEvent> people_sync;
    // A check of what a gateway refusal means is running.
    bool refusal_check = false;

    // The ports of the rooms above and of the program around the bot; null where this
    // mode or build has none. Start-up sets them (the rooms' own through `Rooms`).
    WatchPort* watch = nullptr;
    UpdaterPort* updater = nullptr;
    HostPort* host = nullptr;
    CloudPort* cloud_host = nullptr;
    SealKeysPort* seal_keys = nullptr;
    CardPort* card = nullptr;
    SetupPort* setup = nullptr;
    CreationPort* creation = nullptr;

    // Shared mode: tells the polling that the binding is gone. A true callback: the
    // shared run sets it for the life of one polling and clears it after.
    std::function<void()> binding_gone;
    // Work that unbinding stops (the Google sign-in listener, open sealed inputs): true
    // callbacks, each registered by the room that started such work.
    std::vector<std::function<void()>> on_unbind;
    // Who takes the values of a sealed envelope, by kind ("vk_key", "rutube_manual",
    // "google_app", "rtmp_out"): a handler table like the dispatcher's, each dialog
    // registering its own kinds.
    std::map<std::string, SealApply> seal_appliers;
    // Sealed input's open inputs, handled codes and poll slot; made at first use.
    std::shared_ptr<SealInputs> seal_inputs;

    // A RUTUBE login window runs, from the bot or the settings page; the settings page's
    // thread reads it too.
    std::atomic<bool> rt_login_busy{false};
    // The settings page's last word about connecting a platform ("rutube", "youtube").
    std::map<std::string, std::string> page_said;
    // The service plan's lock, last seen stream and clients; made on first use.
    std::shared_ptr<PlanState> plan_state;
    // Long work a handler handed to a task of its own (a creation), so that the person's
    // next press is answered at once; how many still run.
    int long_tasks = 0;
};

// Vault meta, read on the loop (the vault answers from memory) and written on a worker.
json meta(Env& env, std::string_view key);
awaitable<void> set_meta(Env& env, std::string key, json value);
awaitable<void> drop_meta(Env& env, std::vector<std::string> keys);

// A whole number from a stored value: a number, or a text of an optional "-" and digits.
std::optional<std::int64_t> whole_number(const json& value);
// A stored value as text: a string as it is, a whole number in digits, else empty.
std::string as_text(const json& value);
// Stored ids compared as text, so "42" and 42 are one chat.
bool same_id(const json& stored, std::int64_t id);

std::optional<std::int64_t> owner_id(Env& env);
std::optional<std::int64_t> owner_chat(Env& env);
std::vector<std::int64_t> helpers(Env& env);

}  // namespace lumar::bot
