// What the bot's watch keeps between passes: the alarms of the relay's troubles, the
// time of the last health pass, the lock that lets one pass check and tell at a time,
// and the rule that a loop's failures reach the log when they start and then seldom.
// One per process, made at start-up after the bot's shared state; event loop only,
// except the members marked for any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/base/clock.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/bot/core/say.hpp"

namespace lumar::bot {

// The same trouble is told again at most this often; a loop's failure is logged again
// at most this often while it lasts (LoopTrouble, beside `say`).
inline constexpr std::chrono::seconds WATCHDOG_REPEAT = TROUBLE_REPEAT;

// One trouble the owner hears about once: on while told and not healed.
struct Alarm {
    bool on = false;
    std::optional<MonoTime> told{};

    bool due(MonoTime now) const { return !on && (!told || now - *told >= WATCHDOG_REPEAT); }
    void tell(MonoTime now) {
        on = true;
        told = now;
    }
    void heal() { on = false; }
};

// Free space of the disk holding a folder; nullopt when it cannot be read.
using DiskSpace = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
std::optional<std::uintmax_t> disk_free(const std::filesystem::path& folder);

// Checks every platform, stores the snapshot and refreshes the tray; gives the statuses.
using PlatformCheck = std::function<awaitable<std::map<std::string, std::string>>(Env&)>;

struct Watch : WatchPort {
    explicit Watch(Env& env);
    // Takes back every hook the watch handed out (the relay's callbacks, the watch port,
    // RUTUBE's words), so none outlives it.
    ~Watch() override;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    MonoTime mono() const { return env.clock->mono(); }

    awaitable<std::map<std::string, std::string>> health_pass() override;
    bool relay_stuck() const override { return relay_stuck_now.load(); }
    void forget_no_stream() override { no_stream_said.reset(); }

    Env& env;
    // Health passes, morning checks and check-in passes take it, so that no two of them
    // check and tell at the same time.
    AsyncMutex lock;
    // The last health pass, whoever ran it (the check-in's pass counts too).
    std::optional<MonoTime> last_pass{};
    // RUTUBE's words for the owner while a health pass runs: held, and told after it
    // unless the pass already told about RUTUBE.
    std::optional<std::vector<std::string>> rutube_held{};
    // How RUTUBE's words reached the owner before the watch held them, once it does.
    std::optional<std::function<void(const std::string&)>> rutube_send{};
    DiskSpace free_space = disk_free;
    // The status screen's check of all platforms, unless a test answers for them.
    PlatformCheck check_platforms;

    // The relay's troubles.
    std::map<std::string, Alarm> target_alarms{};
    Alarm relay_alarm{};
    // The receiver on the computer died (OBS and the pushers went down with it).
    Alarm receiver_alarm{};
    // The relay's watch loop has been dead long enough to count as stopped; any thread.
    std::atomic<bool> relay_stuck_now{false};
    std::optional<MonoTime> dead_since{};
    std::optional<MonoTime> stream_said{};
    std::optional<MonoTime> no_stream_said{};

    // Ends the agent with an exit code (cloud mode, where a stopped relay is the
    // service's to restart); set at start-up, unset in tests that do not look.
    std::function<void(int)> exit_agent{};

    // An announcement tick is running.
    bool announcing = false;
    // The status of the server's last refusal of a live snapshot; 0 once one was taken.
    int air_refused = 0;

    // How long one message of the watch to the owner may take, and the announcements'
    // limit instead of their own when set; tests shorten them.
    std::chrono::milliseconds say_limit = SAY_TIMEOUT;
    std::optional<std::chrono::milliseconds> ann_limit{};

    // The watch's messages to the owner that Telegram refused: logged when the refusals
    // start, then seldom, however many passes try.
    LoopTrouble send_trouble{"хозяину не ушло {}"};
    LoopTrouble pusher_trouble{"сторож раздачи споткнулся: {}"};
    LoopTrouble health_trouble{"обход площадок не прошёл: {}"};
    LoopTrouble morning_trouble{"утренний осмотр не прошёл: {}"};
    LoopTrouble announce_trouble{"оповещение споткнулось: {}"};
};

// A message of the watch to the owner: `say` with the watch's limit, its refusals logged
// by `send_trouble`. True when it went out or may have.
awaitable<bool> tell_owner(Watch& watch, std::int64_t chat, std::string text, telegram::SendOptions options);

// Watching is on once both the agent key and the owner's chat are known.
inline bool watching(Env& env) { return !env.ctx.agent_key().empty() && owner_chat(env).has_value(); }

}  // namespace lumar::bot
