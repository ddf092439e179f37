// Which path every Bot API request takes to Telegram (direct, the service's relay, or
// the shared bot's gateway), whether that path is alive, and what to tell people about
// it. Event loop only, except nudge(); owns its background rescues and its wake event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/base/clock.hpp"
#include "agent/net/http.hpp"

namespace lumar::telegram {

class Bot;

inline constexpr const char* RELAY_PATH = "/tgapi";
inline constexpr const char* GW_PATH = "/gw";
inline constexpr const char* AGENT_HEADER = "X-Agent-Key";
inline constexpr const char* SHARED_TOKEN = "8:gqzxk";
inline constexpr const char* PEOPLE_REV_HEADER = "X-Lumar-People-Rev";
inline constexpr const char* LATEST_HEADER = "X-Lumar-Latest";
inline constexpr const char* ROUTES_REV_HEADER = "X-Lumar-Routes-Rev";
inline constexpr const char* DIRECT_BASE = "https://api.telegram.org";
inline constexpr const char* TELEGRAM_HOST = "api.telegram.org";

inline constexpr std::chrono::seconds PROBE_TIMEOUT{8};
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
inline constexpr int FAIL_STREAK = 3;
inline constexpr std::chrono::seconds RESCUE_GAP{60};
inline constexpr std::chrono::seconds GONE_GAP{300};
inline constexpr int RETRY_AFTER_TRIES = 4;
inline constexpr std::chrono::seconds RETRY_AFTER_MAX{10};
inline constexpr std::chrono::seconds POLL_SLACK{5};
inline constexpr std::chrono::seconds PEOPLE_WAIT{5};
inline constexpr std::chrono::seconds DIRECT_RETRY{10'800};
inline constexpr std::chrono::seconds DOWN_RETRY[] = {std::chrono::seconds(5), std::chrono::seconds(10),
                                                      std::chrono::seconds(20), std::chrono::seconds(40),
                                                      std::chrono::seconds(60)};
inline constexpr std::chrono::seconds TICK{30};
inline constexpr std::chrono::seconds BAD_TOKEN_RETRY{600};
inline constexpr std::chrono::seconds PAIRED_CHECK{30};

enum class RouteEvent { up, down, switched, unbound, bad_token, token_ok };
enum class RouteMode { direct, relay, custom };
enum class DownKind { none, refused, net };

const char* event_name(RouteEvent event);

// What LUMAR_TG_API asks for.
struct Override {
    enum Kind { automatic, direct, relay, url } kind = automatic;
    std::string address{};
    // False when the value was not understood (and automatic choice is used).
    bool understood = true;
};
Override parse_override(std::string_view text);

// The settings page's line: state true, false or absent (not yet known).
struct RouteDescription {
    std::optional<bool> state{};
    std::string line{};
};

using Sleep = std::function<awaitable<void>(std::chrono::seconds)>;
// Given a people revision, may hand back the re-read it started, to be waited for.
using PeopleRevFn = std::function<std::shared_ptr<AsyncEvent>(const std::string&)>;
using FreshFn = std::function<void(const std::optional<std::string>&, const std::optional<std::string>&)>;

struct RouteOptions {
    std::string token{};
    std::string server{};
    std::string override_text{};
    bool shared = false;
    // The path that worked last time ("relay" tries the relay first).
    std::string prefer{};
    std::function<void(class Route&, RouteEvent)> on_change{};
    // Read on every use: the agent key comes and goes while running.
    std::function<std::string()> agent_key{};
    PeopleRevFn on_people_rev{};
    std::string direct_base = DIRECT_BASE;
    const Clock* clock = nullptr;
    // How the route waits (connect's pauses, the watch period, the pairing wait). The
    // usual one is a timer that nudge() ends early; tests move a fake clock instead.
    Sleep sleep{};
    std::chrono::milliseconds probe_timeout = PROBE_TIMEOUT;
};

class Route {
public:
    // `pool` runs the probes; without one the route has no transport and no probe answers.
    Route(asio::any_io_executor loop, asio::thread_pool* pool, net::Client client, RouteOptions options);
    ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    void set_on_fresh(FreshFn fn) { on_fresh_ = std::move(fn); }

    // Finds a path and learns the bot's identity; returns once Telegram answered, or at
    // once in shared mode without an agent key.
    awaitable<void> connect(Bot& bot);
    // The route watch, for the life of the agent.
    awaitable<void> watch();
    // One pass of the watch.
    awaitable<void> tick();
    // Waits until an agent key exists, then rebind().
    awaitable<void> wait_paired();
    // Any thread: forget the rescue gap and wake the route's sleeps now.
    void nudge();
    // A new agent key exists: start over as not yet tested.
    void rebind();
    // Waits until no background rescue runs.
    awaitable<void> settle();

    bool ours(std::string_view url) const;
    net::Headers headers_for(std::string_view url) const;
    // The service (not Telegram) refused: 401/403 from our address, not Telegram's JSON.
    bool refusal(std::string_view url, int status, std::string_view body) const;
    bool refused() const { return alive_ == false && !refused_set_.empty(); }
    bool paired() const;
    std::string tray_note() const;
    RouteDescription describe() const;
    RouteMode mode() const;

    const std::string& token() const { return token_; }
    const std::string& base() const { return base_; }
    const std::string& direct_base() const { return direct_; }
    const std::string& relay_base() const { return relay_; }
    bool shared() const { return shared_; }
    std::optional<bool> alive() const { return alive_; }
    bool token_bad() const { return token_bad_; }
    bool unbound() const { return unbound_; }
    int streak() const { return streak_; }
    bool busy() const { return busy_; }
    std::string agent_key() const;
    const net::Client& client() const { return client_; }

    // Called by the transport after each exchange, with the base the request used.
    void worked(const std::string& used);
    void failed(const std::string& used, const std::string& why, bool at_once = false);
    void refused_by_server(const std::string& used);
    void gone(const std::string& used);
    void token_answer(bool ok);
    awaitable<void> people_rev(const std::optional<std::string>& rev);
    void fresh(const std::optional<std::string>& latest, const std::optional<std::string>& routes_rev);

    awaitable<bool> probe(const std::string& base);
    awaitable<std::optional<std::string>> choose();
    awaitable<void> rescue(std::string why);

private:
    class BusyMark;
    awaitable<void> default_sleep(std::chrono::seconds d);
    MonoTime now() const { return clock_->mono(); }
    bool passed(const std::optional<MonoTime>& since, std::chrono::seconds gap) const;
    std::string path_name(const std::string& base) const;
    std::string reason(const std::string& base) const;
    void set_reason(const std::string& base, std::string why);
    void switch_to(const std::string& base);
    void mark_up();
    void mark_down();
    void emit(RouteEvent event);

    asio::any_io_executor loop_;
    asio::thread_pool* pool_;
    net::Client client_;
    SystemClock system_clock_;
    const Clock* clock_;
    std::string token_;
    bool shared_;
    std::string server_;
    std::string direct_;
    std::string relay_;
    std::optional<std::string> forced_;
    std::string base_;
    std::optional<bool> alive_;
    bool token_bad_ = false;
    bool unbound_ = false;
    int streak_ = 0;
    std::optional<MonoTime> last_rescue_;
    std::optional<MonoTime> last_direct_try_;
    std::optional<MonoTime> last_gone_;
    bool busy_ = false;
    bool connecting_ = false;
    int background_ = 0;
    std::vector<std::pair<std::string, std::string>> reasons_;
    std::set<std::string> refused_set_;
    DownKind down_kind_ = DownKind::none;
    AsyncEvent wake_;
    std::function<void(Route&, RouteEvent)> on_change_;
    std::function<std::string()> agent_key_;
    PeopleRevFn on_people_rev_;
    FreshFn on_fresh_;
    Sleep sleep_;
    std::chrono::milliseconds probe_timeout_;
    std::shared_ptr<bool> alive_token_ = std::make_shared<bool>(true);
};

}  // namespace lumar::telegram
