/*
 * Keeps the bot-side plan state and the helpers around the stored plan. plan_state creates the
 * shared PlanState in the Env once, bound to the loop's executor. plan_last_seen fills its seen
 * time from the vault on first read, and plan_clients lets a set function replace the agent's
 * platform clients. Reads go to the vault directly, while plan_change sends each read-modify-write
 * to a worker; merge_plats builds one such change. The rest converts the wizard's times and keeps
 * per-part cover copies under the home's plan folder.
 */
#include "agent/bot/plan/plan_state.hpp"

#include <cstdio>
#include <mutex>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"

namespace lumar::bot {

namespace {

// Cover copies live in "<home>/plan", one "<id>.jpg" per part.
std::filesystem::path cover_dir(const std::filesystem::path& home) { return home / "plan"; }

}  // namespace

PlanState& plan_state(Env& env) {
    // Static, so it is shared by every Env in the process; two threads asking at once still create
    // the state only once.
    static std::mutex made;
    std::lock_guard guard(made);
    if (!env.plan_state) env.plan_state = std::make_shared<PlanState>(env.ctx.loop.get_executor());
    return *env.plan_state;
}

// Wall seconds since the epoch with fractions, the unit prune, due and the seen time are compared
// in.
double plan_now(Env& env) {
    return std::chrono::duration<double>(env.clock->wall().time_since_epoch()).count();
}

double plan_last_seen(Env& env) {
    auto& state = plan_state(env);
    double seen = state.seen.load();
    // Anything at or above zero is the cached value; -1 means the vault was not read yet.
    if (seen >= 0) return seen;
    double stored = 0;
    if (env.ctx.agent) {
        auto v = env.ctx.agent->vault().get_meta(plan::SEEN_META);
        if (v.is_number()) stored = v.get<double>();
    }
    // The exchange only replaces -1, so a value another thread stored meanwhile wins and is
    // returned. Without an agent or a numeric meta the cache becomes 0.
    double unset = -1;
    state.seen.compare_exchange_strong(unset, stored);
    return state.seen.load();
}

platforms::PlatformMap plan_clients(Env& env) {
    auto& state = plan_state(env);
    // A set clients function wins. Otherwise the agent's platforms, or an empty map without an
    // agent.
    if (state.clients) return state.clients();
    return env.ctx.agent ? env.ctx.agent->platforms() : platforms::PlatformMap{};
}

std::optional<double> when_of_data(const json& data) {
    auto v = data.value("when", json());
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    std::string text = v.get<std::string>();
    // Seconds are optional: "2027-01-15T10:00" gives got 6 with s left at 0. A space may replace
    // the 'T'.
    int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s);
    if (got < 6 || (sep != 'T' && sep != ' ')) return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{year{y}, month(unsigned(mo)), day(unsigned(d))};
    // year_month_day::ok refuses dates like February 30, and hours above 23 or minutes and seconds
    // above 59 fail too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return plan::from_local(local_days(ymd) + hours(h) + minutes(mi) + seconds(s));
}

// Always writes 'T' and drops seconds, so its output parses back through when_of_data.
std::string local_text(double when) {
    using namespace std::chrono;
    auto local = plan::to_local(when);
    auto day = floor<days>(local);
    year_month_day ymd(day);
    hh_mm_ss hms(local - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                       hms.hours().count(), hms.minutes().count());
}

json plan_load(Env& env) { return env.ctx.agent ? plan::load(env.ctx.agent->vault()) : plan::empty(); }

namespace {

void change_now(app::Agent* agent, const std::function<void(json&)>& change) { plan::update(agent->vault(), change); }

}  // namespace

// Without an agent the change is dropped. The coroutine resumes only after the worker ran the
// change, so callers can read what it captured, as plan_tick does with TickOutcome.
awaitable<void> plan_change(Env& env, std::function<void(json& plan)> change) {
    if (!env.ctx.agent) co_return;
    auto job = std::bind(change_now, env.ctx.agent.get(), std::move(change));
    co_await on_worker(env.ctx.workers, std::move(job));
}

// Only each part's "plats" is overwritten, matched by id. Parts no longer stored are skipped, and
// other fields keep their stored values.
std::function<void(json& plan)> merge_plats(std::vector<json> parts) {
    return [parts = std::move(parts)](json& plan) {
        for (const auto& changed : parts)
            if (json* stored = plan::find(plan, plan::id_of(changed))) (*stored)["plats"] = changed["plats"];
    };
}

// A failure is logged by kind and swallowed, so a switch that already connected platforms doesn't
// fail over saving renewed logins.
void persist_logins(Env& env) {
    if (!env.ctx.agent) return;
    try {
        env.ctx.agent->config().persist(env.ctx.agent->vault());
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "план: входы площадок не сохранил: {}", error_kind(e));
    }
}

std::string copy_cover(const std::filesystem::path& home, const std::string& id, const std::string& cover) {
    std::error_code ec;
    // Returns empty on an invalid id, an empty cover, a cover that isn't a regular file, or a
    // failed copy. An existing copy for the id is overwritten.
    if (!plan::valid_id(id) || cover.empty() || !std::filesystem::is_regular_file(cover, ec)) return "";
    auto dir = cover_dir(home);
    std::filesystem::create_directories(dir, ec);
    auto target = dir / (id + ".jpg");
    std::filesystem::copy_file(cover, target, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? "" : target.string();
}

// Errors, a missing file included, are ignored.
void drop_covers(const std::filesystem::path& home, const std::vector<json>& parts) {
    for (const auto& part : parts) {
        std::string id = plan::id_of(part);
        if (!plan::valid_id(id)) continue;
        std::error_code ec;
        std::filesystem::remove(cover_dir(home) / (id + ".jpg"), ec);
    }
}

std::string plat_title(const std::string& platform) {
    if (platform == platforms::YOUTUBE) return "YouTube";
    if (platform == platforms::RUTUBE) return "RUTUBE";
    if (platform == platforms::VK) return "VK";
    // Unknown names come back as they are.
    return platform;
}

}  // namespace lumar::bot
