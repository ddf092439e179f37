/*
 * Builds the live page's snapshot of the broadcast and sends it to the server in a loop. page_air
 * reads the relay: the live flag, the input rate and each target's push state. page_stream picks
 * the plan's current broadcast or the stored last one, and build joins the two on a worker thread;
 * send then posts the result in a second worker call. air_pass runs only in shared mode with a
 * server client, an agent and no lock, and it keeps the last refusing status in the watch so that
 * repeated refusals are logged once. air_loop paces the passes by whether a stream was live.
 */
#include "agent/bot/watch/watch_air.hpp"

#include <algorithm>

#include "agent/base/log.hpp"
#include "agent/bot/core/health.hpp"
#include "agent/bot/plan/plan.hpp"
#include "agent/bot/secrets/lock.hpp"

namespace lumar::bot {

namespace {

// Input rate, in the same unit as rates.in, below which a live stream is flagged as low: for
// example, 0.3 gives low true and 0.5 gives false.
constexpr double LOW_INPUT = 0.5;

// Index in PLATFORM_ORDER. A name that is not found gets PLATFORM_ORDER's size, so manual outputs
// sort after every platform.
int rank(const std::string& name) {
    auto it = std::find(PLATFORM_ORDER.begin(), PLATFORM_ORDER.end(), name);
    return static_cast<int>(it - PLATFORM_ORDER.begin());
}

// An unknown rate becomes JSON null instead of being left out, so the field is always present in
// the row.
json speed(const std::optional<double>& mbps) { return mbps ? json(*mbps) : json(); }

struct Snapshot {
    json body;
    bool live = false;
};

// Blocking: the relay's liveness waits on the receiver.
Snapshot build(Env* env) {
    // The body carries the server's form of the air, with push as an object. The page's live flag
    // also decides the stream's own live field.
    json air = server_air(page_air(*env));
    bool live = air.value("live", false);
    json body = {{"stream", page_stream(*env, live).value_or(json())}, {"air", std::move(air)}};
    return {std::move(body), live};
}

// A null stream in the body is passed to the client as nullopt, not as a JSON null. The result is
// the server's HTTP status.
int send(std::shared_ptr<const server::ServerClient> client, json body) {
    std::optional<json> stream;
    if (!body["stream"].is_null()) stream = body["stream"];
    return client->air(stream, body["air"]);
}

std::string when_words(Env& env, const json& seconds) {
    // Anything but a number gives an empty string. Fractional seconds are cut off before the
    // conversion to local time, and the result shows two-digit day, month, hour and minute.
    if (!seconds.is_number()) return "";
    auto t = env.clock->local(WallTime(std::chrono::seconds(static_cast<long long>(seconds.get<double>()))));
    return fmt::format("{:02}.{:02}, {:02}:{:02}", t.tm_mday, t.tm_mon + 1, t.tm_hour, t.tm_min);
}

}  // namespace

// Without a relay, the result is not live with an empty push list. The input speed and the low
// flag appear only while live. Targets are ordered platforms first, then by name. A target is
// shown when it is pushable or held; a held one stays listed, and on is true only while live and
// not held.
json page_air(Env& env) {
    json out = {{"live", false}, {"push", json::array()}};
    auto* relay = env.ctx.relay.get();
    if (!relay) return out;
    bool live = relay->is_live();
    out["live"] = live;
    auto rates = relay->rates();
    if (live) {
        out["in"] = speed(rates.in);
        out["low"] = rates.in.has_value() && *rates.in < LOW_INPUT;
    }
    auto held = relay->held();
    auto targets = relay->list_targets();
    std::stable_sort(targets.begin(), targets.end(), [](const relay::Target& a, const relay::Target& b) {
        int ra = rank(a.name), rb = rank(b.name);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    for (const auto& t : targets) {
        bool is_held = held.count(t.name) > 0;
        if (!relay::pushable(t) && !is_held) continue;
        auto rate = rates.out.find(t.name);
        out["push"].push_back({{"name", t.name},
                               {"on", live && !is_held},
                               {"held", is_held},
                               {"mbps", rate == rates.out.end() ? json() : speed(rate->second)}});
    }
    return out;
}

// Copies the page and turns push from an array of rows into an object keyed by name. Rows without
// a string name are skipped, and when a name repeats, the later row wins.
json server_air(const json& page) {
    json out = page;
    json push = json::object();
    for (const auto& row : page.value("push", json::array())) {
        if (!row.is_object() || !row.value("name", json()).is_string()) continue;
        push[row["name"].get<std::string>()] = {
            {"on", row.value("on", false)}, {"held", row.value("held", false)}, {"mbps", row.value("mbps", json())}};
    }
    out["push"] = std::move(push);
    return out;
}

std::optional<json> page_stream(Env& env, bool live) {
    try {
        // The plan's current part is used only when its links form a non-empty object; otherwise
        // the last_stream meta record is used.
        json source = plan_current(env);
        if (!source.is_object() || !source.value("links", json()).is_object() || source["links"].empty()) {
            source = meta(env, "last_stream");
        }
        if (!source.is_object() || !source.value("links", json()).is_object()) return std::nullopt;
        json links = json::object();
        for (const auto& [name, link] : source["links"].items()) {
            // Only non-empty string links are kept; if none are left, the result is nullopt, and
            // the snapshot then goes without a stream.
            if (link.is_string() && !link.get<std::string>().empty()) links[name] = link;
        }
        if (links.empty()) return std::nullopt;
        return json{{"title", as_text(source.value("title", json()))},
                    {"when", when_words(env, source.value("when", json()))},
                    {"live", live},
                    {"links", links}};
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "эфир для страницы не собран: {}", error_kind(e));
        return std::nullopt;
    }
}

awaitable<bool> air_pass(Watch& watch) {
    Env& env = watch.env;
    auto client = env.ctx.server();
    // An early false also sends the loop to the idle interval.
    if (!env.ctx.shared_mode() || !client || !env.ctx.agent || locked(env)) co_return false;
    bool live = false;
    try {
        // Both the build and the send run on workers, because asking the relay about liveness and
        // making the HTTP call block.
        auto make = std::bind(build, &env);
        auto snapshot = co_await on_worker(env.ctx.workers, std::move(make));
        live = snapshot.live;
        auto call = std::bind(send, client, std::move(snapshot.body));
        // Any status from 200 to 299 counts as accepted.
        int status = co_await on_worker(env.ctx.workers, std::move(call));
        // A refusal is the same every pass until something changes: told once, and
        // again only after the server took a snapshot.
        if (status >= 200 && status < 300) {
            watch.air_refused = 0;
        } else if (watch.air_refused != status) {
            watch.air_refused = status;
            log::warning(log::ROOT, "сервер не принял снимок эфира: ответ {}", status);
        }
    } catch (const std::exception& e) {
        log::write(log::ROOT, spdlog::level::debug, fmt::format("снимок эфира не ушёл: {}", error_kind(e)));
    }
    co_return live;
}

awaitable<void> air_loop(Watch& watch) {
    for (;;) {
        bool live = co_await air_pass(watch);
        std::chrono::steady_clock::duration pause = live ? AIR_LIVE_EVERY : AIR_IDLE_EVERY;
        co_await sleep_for(pause);
    }
}

}  // namespace lumar::bot
