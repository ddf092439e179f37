/*
 * Chooses and watches the base URL the bot reaches Telegram through: direct, the relay under
 * server_, or a forced address. Requests report back through worked, failed, refused_by_server and
 * gone. A streak of failures spawns rescue, which probes the other path. watch runs tick on a
 * timer to recover a down route or to return from relay to direct. probe calls getMe on a pool
 * thread and records a reason per base and the refused set, which mark_down uses to pick its kind
 * and message. busy_ and connecting_ keep probes from overlapping, and each state change reaches
 * on_change_ through emit.
 */
#include "agent/telegram/route.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "agent/base/log.hpp"
#include "agent/base/redact.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/telegram/bot.hpp"
#include "agent/telegram/errors.hpp"
#include "agent/telegram/request.hpp"
#include "agent/telegram/texts.hpp"
#include "agent/telegram/worker.hpp"

namespace lumar::telegram {

namespace {

constexpr std::string_view ROUTE_LOG = "lumar.tg";

// Bases are stored without trailing slashes, so comparisons match and "base + /bot..." never
// yields a double slash.
std::string strip_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    Origin o{text::ascii_lower(parsed->scheme()), text::ascii_lower(parsed->host()), std::string(parsed->port())};
    if (o.port.empty()) o.port = o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "";
    return o;
}

bool under(std::string_view url, std::string_view base) {
    return url == base || (url.size() > base.size() && url.substr(0, base.size()) == base && url[base.size()] == '/');
}

// Made outside the coroutine: GCC 12 destroys init-captures of a lambda built inside a
// coroutine body twice.
std::function<net::Response(const std::atomic<bool>&)> probe_call(net::Client client, std::string url,
                                                                  net::Headers headers,
                                                                  std::chrono::milliseconds limit) {
    // The same limit bounds both connecting and the whole request.
    net::Request request{.url = std::move(url), .headers = std::move(headers), .timeout = limit, .connect_timeout = limit};
    // The lambda runs on a pool thread. Each call points the request at the abort flag it is
    // handed, which is why it is mutable.
    return [client = std::move(client), request = std::move(request)](const std::atomic<bool>& abort) mutable {
        request.abort = &abort;
        return client.send(request);
    };
}

}  // namespace

const char* event_name(RouteEvent event) {
    switch (event) {
        case RouteEvent::up: return "up";
        case RouteEvent::down: return "down";
        case RouteEvent::switched: return "switch";
        case RouteEvent::unbound: return "unbound";
        case RouteEvent::bad_token: return "bad_token";
        case RouteEvent::token_ok: return "token_ok";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

Override parse_override(std::string_view raw) {
    std::string value = text::ascii_lower(text::trim(raw));
    if (value.empty() || value == "auto") return {};
    if (value == "direct") return {.kind = Override::direct};
    if (value == "relay") return {.kind = Override::relay};
    if (value.starts_with("http://") || value.starts_with("https://")) {
        return {.kind = Override::url, .address = strip_slash(std::string(text::trim(raw)))};
    }
    return {.understood = false};
}

// Sets the flag for a scope and clears it on every exit, including exceptions and a destroyed
// coroutine.
class Route::BusyMark {
public:
    explicit BusyMark(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyMark() { flag_ = false; }

private:
    bool& flag_;
};

Route::Route(asio::any_io_executor loop, asio::thread_pool* pool, net::Client client, RouteOptions options)
    : loop_(loop),
      pool_(pool),
      client_(std::move(client)),
      clock_(options.clock ? options.clock : &system_clock_),
      token_(options.shared ? SHARED_TOKEN : options.token),
      shared_(options.shared),
      server_(strip_slash(options.server)),
      direct_(strip_slash(options.direct_base)),
      relay_(server_ + (options.shared ? GW_PATH : RELAY_PATH)),
      wake_(loop),
      on_change_(std::move(options.on_change)),
      agent_key_(std::move(options.agent_key)),
      on_people_rev_(std::move(options.on_people_rev)),
      sleep_(std::move(options.sleep)),
      probe_timeout_(options.probe_timeout) {
    // The bot's own token is registered so logs redact it; the shared token is not.
    if (!shared_) log::remember_secret(token_);
    // Shared mode always uses the gateway path and ignores any override.
    if (shared_) {
        forced_ = relay_;
    } else {
        auto wanted = parse_override(options.override_text);
        if (!wanted.understood) {
            log::warning(ROUTE_LOG, "LUMAR_TG_API не понял ('{}') — выбираю путь сам",
                         utf8::cut(log::redact(text::trim(options.override_text)), 80));
        }
        if (wanted.kind == Override::direct) forced_ = direct_;
        if (wanted.kind == Override::relay) forced_ = relay_;
        if (wanted.kind == Override::url) forced_ = wanted.address;
    }
    if (forced_) {
        base_ = *forced_;
    } else {
        // Without a forced path, any prefer other than "relay" starts on direct.
        base_ = text::ascii_lower(text::trim(options.prefer)) == "relay" ? relay_ : direct_;
    }
    // Starting this timer now makes tick wait a full DIRECT_RETRY before its first try of direct.
    last_direct_try_ = now();
    // The default sleep can be cut short through wake_, which nudge sets.
    if (!sleep_) sleep_ = [this](std::chrono::seconds d) { return default_sleep(d); };
}

Route::~Route() = default;

awaitable<void> Route::default_sleep(std::chrono::seconds d) {
    // Whichever finishes first ends the sleep. The reset makes the next sleep wait again.
    co_await (sleep_for(d) || wake_.wait());
    wake_.reset();
}

// A time that never happened counts as passed.
bool Route::passed(const std::optional<MonoTime>& since, std::chrono::seconds gap) const {
    return !since || now() - *since >= gap;
}

std::string Route::agent_key() const { return agent_key_ ? agent_key_() : std::string(); }

bool Route::paired() const { return !agent_key().empty(); }

RouteMode Route::mode() const {
    if (base_ == direct_) return RouteMode::direct;
    if (base_ == relay_) return RouteMode::relay;
    return RouteMode::custom;
}

std::string Route::path_name(const std::string& base) const {
    if (base == direct_) return PATH_DIRECT;
    if (base == relay_) return PATH_RELAY;
    return PATH_CUSTOM;
}

std::string Route::reason(const std::string& base) const {
    for (const auto& [b, why] : reasons_) {
        if (b == base) return why;
    }
    return {};
}

void Route::set_reason(const std::string& base, std::string why) {
    for (auto& [b, old] : reasons_) {
        if (b == base) {
            old = std::move(why);
            return;
        }
    }
    reasons_.emplace_back(base, std::move(why));
}

// Decides whether a URL goes to our server. That in turn decides whether it carries the agent key
// and whether a 401/403 counts as a refusal. The direct base and Telegram's host are excluded
// first; after that, URLs under the relay or on server_'s origin count.
bool Route::ours(std::string_view url) const {
    if (under(url, direct_)) return false;
    auto o = origin_of(url);
    if (o && o->host == TELEGRAM_HOST) return false;
    if (under(url, relay_)) return true;
    auto server = origin_of(server_);
    return o && server && *o == *server;
}

net::Headers Route::headers_for(std::string_view url) const {
    if (!ours(url)) return {};
    auto key = agent_key();
    if (key.empty()) return {};
    return {{AGENT_HEADER, key}};
}

// Telegram's own 401 for a bad token comes wrapped in its JSON envelope, so it is not taken as our
// server refusing.
bool Route::refusal(std::string_view url, int status, std::string_view body) const {
    return (status == 401 || status == 403) && ours(url) && !is_telegram_json(body);
}

void Route::emit(RouteEvent event) {
    if (!on_change_) return;
    try {
        on_change_(*this, event);
    } catch (const std::exception& e) {
        log::warning(ROUTE_LOG, "значок о связи с Телеграмом не обновился: {}", e.what());
    }
}

// Acts only on a change. "Back online" is logged only after a known down, not after the first
// test, when alive_ was empty.
void Route::mark_up() {
    if (alive_ == true) return;
    bool was_down = alive_ == false;
    alive_ = true;
    down_kind_ = DownKind::none;
    if (was_down) log::info(ROUTE_LOG, "Телеграм снова на связи ({})", path_name(base_));
    emit(RouteEvent::up);
}

void Route::mark_down() {
    // Any refused base makes the kind refused. Repeating the same kind stays silent, but a switch
    // between net and refused logs and emits again.
    DownKind kind = refused_set_.empty() ? DownKind::net : DownKind::refused;
    if (alive_ == false && down_kind_ == kind) return;
    alive_ = false;
    down_kind_ = kind;
    std::string why;
    for (const auto& [base, text] : reasons_) {
        if (!why.empty()) why += ", ";
        why += path_name(base) + ": " + text;
    }
    if (why.empty()) why = "без подробностей";
    if (kind == DownKind::refused && shared_) {
        log::warning(ROUTE_LOG, "сервер Лумара не пускает этот компьютер ({})", why);
    } else if (kind == DownKind::refused) {
        log::warning(ROUTE_LOG,
                     "Телеграм: напрямую не выходит, а сервер Лумара не пускает (агент не привязан или отключён) — "
                     "бот не слышит ({})",
                     why);
    } else {
        log::warning(ROUTE_LOG, "Телеграм не отвечает ни одним путём — бот не слышит, пробую снова ({})", why);
    }
    emit(RouteEvent::down);
}

// Resets the streak and always marks up. A move to relay restarts the timer before direct is tried
// again.
void Route::switch_to(const std::string& base) {
    bool changed = base != base_;
    base_ = base;
    streak_ = 0;
    if (base == relay_) last_direct_try_ = now();
    if (changed) emit(RouteEvent::switched);
    mark_up();
}

// True when the base answers with Telegram's envelope below 500. With no pool nothing is probed.
// An unpaired shared agent counts as refused without any network call. A network error clears a
// refusal, since the path is silent rather than refusing.
awaitable<bool> Route::probe(const std::string& base) {
    if (!pool_) co_return false;
    if (shared_ && !paired()) {
        set_reason(base, REFUSED_WHY);
        refused_set_.insert(base);
        co_return false;
    }
    std::string url = base + "/bot" + token_ + "/getMe";
    net::Response answer;
    try {
        auto call = probe_call(client_, url, headers_for(url), probe_timeout_);
        answer = co_await detail::abandonable<net::Response>(*pool_, std::move(call));
    } catch (const net::Error& e) {
        set_reason(base, e.kind());
        refused_set_.erase(base);
        co_return false;
    }
    if (shared_ && answer.status == 401) {
        gone(base);
        co_return false;
    }
    if (refusal(url, answer.status, answer.body)) {
        set_reason(base, REFUSED_WHY);
        refused_set_.insert(base);
        co_return false;
    }
    refused_set_.erase(base);
    // A 404 in Telegram's JSON still counts as answering; a 502 HTML page does not. Only a 200
    // marks the token as accepted.
    bool answers = answer.status < 500 && is_telegram_json(answer.body);
    if (!answers) {
        set_reason(base, "ответ " + std::to_string(answer.status));
        co_return false;
    }
    if (shared_) unbound_ = false;
    if (answer.status == 200) token_answer(true);
    co_return true;
}

// A forced path is the only candidate. Otherwise the current mode is tried first, and a custom
// base counts as direct: with base_ on relay it tries relay, then direct.
awaitable<std::optional<std::string>> Route::choose() {
    BusyMark mark(busy_);
    if (forced_) {
        if (co_await probe(*forced_)) {
            switch_to(*forced_);
            co_return forced_;
        }
        co_return std::nullopt;
    }
    std::string first = base_ == relay_ ? relay_ : direct_;
    std::string second = first == relay_ ? direct_ : relay_;
    const std::array<std::string, 2> candidates{first, second};
    for (const auto& candidate : candidates) {
        if (!co_await probe(candidate)) continue;
        // Read before switch_to, which marks the route up.
        bool was_untested = !alive_.has_value();
        if (candidate != base_) {
            if (candidate == direct_) {
                log::info(ROUTE_LOG, "Телеграм: работаю напрямую");
            } else {
                auto why = reason(direct_);
                log::warning(ROUTE_LOG, "Телеграм напрямую не отвечает ({}) — работаю через сервер Лумара",
                             why.empty() ? "?" : why);
            }
        } else if (candidate == relay_ && was_untested) {
            log::info(ROUTE_LOG, "Телеграм: работаю через сервер Лумара, как в прошлый раз");
        }
        switch_to(candidate);
        co_return candidate;
    }
    co_return std::nullopt;
}

// Skipped while another probe runs. It tries the other path first so a flaky path gets replaced,
// and only then rechecks the current one.
awaitable<void> Route::rescue(std::string why) {
    if (busy_) co_return;
    BusyMark mark(busy_);
    if (forced_) {
        // A forced path that answers again is up at once; waiting for a request to
        // succeed first would leave the tray red while the bot already hears.
        if (co_await probe(*forced_)) {
            streak_ = 0;
            mark_up();
        } else {
            mark_down();
        }
        co_return;
    }
    std::string current = base_;
    std::string other = current == relay_ ? direct_ : relay_;
    if (co_await probe(other)) {
        log::warning(ROUTE_LOG, "Телеграм: {} рвётся ({} сбоя подряд, {}) — перехожу {}", path_name(current), FAIL_STREAK,
                     why, path_name(other));
        switch_to(other);
        co_return;
    }
    if (co_await probe(current)) {
        streak_ = 0;
        mark_up();
        co_return;
    }
    mark_down();
}

// A success through any base clears that base's refusal and the unbound state. Only the current
// base resets the streak.
void Route::worked(const std::string& used) {
    refused_set_.erase(used);
    unbound_ = false;
    if (used == base_) {
        streak_ = 0;
        mark_up();
    }
}

// Reports from a base that is no longer current are ignored. at_once lifts the streak straight to
// FAIL_STREAK. If FAIL_STREAK were 3, two plain failures would leave streak 2 with no rescue,
// while a refusal makes it 3 and starts a rescue, given no probe is running and RESCUE_GAP has
// passed.
void Route::failed(const std::string& used, const std::string& why, bool at_once) {
    if (used != base_) return;
    streak_ = std::max(streak_ + 1, at_once ? FAIL_STREAK : 0);
    set_reason(used, why);
    if (streak_ < FAIL_STREAK || busy_ || !passed(last_rescue_, RESCUE_GAP)) return;
    last_rescue_ = now();
    ++background_;
    // background_ counts running rescues so settle can wait for them; a rescue's exception is only
    // logged.
    asio::co_spawn(loop_, rescue(why), [this](std::exception_ptr e) {
        --background_;
        if (e) log::failure(ROUTE_LOG, "спасение пути до Телеграма сорвалось", e);
    });
}

void Route::refused_by_server(const std::string& used) {
    refused_set_.insert(used);
    failed(used, REFUSED_WHY, true);
}

// The server no longer knows this agent: the route goes down at once. The unbound event fires at
// most once per GONE_GAP.
void Route::gone(const std::string& used) {
    unbound_ = true;
    refused_set_.insert(used);
    set_reason(used, REFUSED_WHY);
    streak_ = FAIL_STREAK;
    mark_down();
    if (passed(last_gone_, GONE_GAP)) {
        last_gone_ = now();
        emit(RouteEvent::unbound);
    }
}

// Emits only when the token's state changes.
void Route::token_answer(bool ok) {
    bool bad = !ok;
    if (bad == token_bad_) return;
    token_bad_ = bad;
    if (bad) log::error(ROUTE_LOG, "Телеграм не принимает ключ бота (401) — нужен новый от @BotFather: страница настройки");
    emit(bad ? RouteEvent::bad_token : RouteEvent::token_ok);
}

// Waits at most PEOPLE_WAIT for what the handler returns. Handler errors and timeouts are logged,
// not thrown.
awaitable<void> Route::people_rev(const std::optional<std::string>& rev) {
    if (!rev || !on_people_rev_) co_return;
    try {
        auto pending = on_people_rev_(*rev);
        if (pending) co_await with_timeout(pending->wait(), PEOPLE_WAIT);
    } catch (const std::exception& e) {
        log::warning(ROUTE_LOG, "список людей не перечитан: {}", e.what());
    }
}

// Passes news on only when at least one value is present; handler errors are logged.
void Route::fresh(const std::optional<std::string>& latest, const std::optional<std::string>& routes_rev) {
    if (!on_fresh_ || (!latest && !routes_rev)) return;
    try {
        on_fresh_(latest, routes_rev);
    } catch (const std::exception& e) {
        log::warning(ROUTE_LOG, "весть о свежем не принята: {}", e.what());
    }
}

// Loops until getMe succeeds on a chosen path, except that an unpaired shared agent returns at
// once. Unauthorized and Forbidden wait BAD_TOKEN_RETRY. Other Telegram errors, or no answering
// path, mark down and wait the next DOWN_RETRY step.
awaitable<void> Route::connect(Bot& bot) {
    BusyMark mark(connecting_);
    std::size_t pause = 0;
    for (;;) {
        if (shared_ && !paired()) co_return;
        if (co_await choose()) {
            bool key_refused = false;
            bool service_refused = false;
            try {
                co_await bot.get_me();
                co_return;
            } catch (const Unauthorized&) {
                key_refused = true;
            } catch (const Forbidden&) {
                service_refused = true;
            } catch (const TelegramError&) {
            }
            // Forbidden is taken as our server refusing the current base.
            if (service_refused) {
                refused_set_.insert(base_);
                set_reason(base_, REFUSED_WHY);
                mark_down();
            }
            if (key_refused || service_refused) {
                co_await sleep_(BAD_TOKEN_RETRY);
                continue;
            }
        }
        mark_down();
        // The index stops at the last entry, so the longest pause repeats from then on.
        co_await sleep_(DOWN_RETRY[std::min(pause, std::size(DOWN_RETRY) - 1)]);
        ++pause;
    }
}

// Never returns; a failed tick is logged and the next one still runs.
awaitable<void> Route::watch() {
    for (;;) {
        co_await sleep_(TICK);
        try {
            co_await tick();
        } catch (const std::exception& e) {
            log::warning(ROUTE_LOG, "сторож пути до Телеграма споткнулся: {}", e.what());
        }
    }
}

// Skipped while a probe or connect is running. When down, it retries at most once per RESCUE_GAP.
// When up, only an automatic route on relay tries direct again, once per DIRECT_RETRY.
awaitable<void> Route::tick() {
    if (busy_ || connecting_) co_return;
    if (alive_ == false) {
        if (!passed(last_rescue_, RESCUE_GAP)) co_return;
        last_rescue_ = now();
        if (forced_) {
            co_await rescue("нет связи");
        } else if (!co_await choose()) {
            // Keeps the down kind current: a path may turn from refused to silent.
            mark_down();
        }
        co_return;
    }
    if (forced_ || base_ != relay_ || !passed(last_direct_try_, DIRECT_RETRY)) co_return;
    last_direct_try_ = now();
    // Held so that failures reported meanwhile spawn no rescue.
    BusyMark mark(busy_);
    if (co_await probe(direct_)) {
        log::info(ROUTE_LOG, "Телеграм: напрямую снова работает — возвращаюсь (без нашего сервера посередине)");
        switch_to(direct_);
    }
}

// Checks every PAIRED_CHECK, then clears the old refusal state.
awaitable<void> Route::wait_paired() {
    while (!paired()) co_await sleep_(PAIRED_CHECK);
    rebind();
}

// The work is posted to the loop; once alive_token_ has expired, the posted call does nothing.
// Clearing last_rescue_ lets the next tick retry without waiting out RESCUE_GAP.
void Route::nudge() {
    std::weak_ptr<bool> living = alive_token_;
    asio::post(loop_, [this, living] {
        if (living.expired()) return;
        last_rescue_.reset();
        wake_.set();
    });
}

// Back to untested: alive_ is empty, so describe shows checking until a probe decides.
void Route::rebind() {
    unbound_ = false;
    refused_set_.clear();
    down_kind_ = DownKind::none;
    streak_ = 0;
    last_gone_.reset();
    alive_.reset();
}

// Waits at most 6000 × 5 ms, about 30 s, for background rescues to end.
awaitable<void> Route::settle() {
    for (int i = 0; background_ > 0 && i < 6000; ++i) co_await sleep_for(std::chrono::milliseconds(5));
}

// Shared mode checks pairing before refusal; the own-token mode picks its refusal note by pairing.
std::string Route::tray_note() const {
    if (shared_) {
        if (!paired()) return SHARED_NEW_NOTE;
        if (refused()) return SHARED_OFF_NOTE;
        return TRAY_NOTE;
    }
    if (refused()) return paired() ? REFUSED_NOTE_OFF : REFUSED_NOTE_NEW;
    return TRAY_NOTE;
}

// The first match wins, so a bad token is reported even while the path is alive, and an untested
// route shows as checking.
RouteDescription Route::describe() const {
    if (shared_ && !paired()) return {std::nullopt, SHARED_NEW_TEXT};
    if (shared_ && refused()) return {false, SHARED_OFF_TEXT};
    if (token_bad_) return {false, BAD_TOKEN_TEXT};
    if (!alive_) return {std::nullopt, CHECKING_TEXT};
    if (alive_ == false) {
        if (refused()) return {false, paired() ? REFUSED_TEXT_OFF : REFUSED_TEXT_NEW};
        return {false, DOWN_TEXT};
    }
    switch (mode()) {
        case RouteMode::direct: return {true, ALIVE_DIRECT_TEXT};
        case RouteMode::relay: return {true, ALIVE_RELAY_TEXT};
        case RouteMode::custom: break;
    }
    return {true, ALIVE_CUSTOM_TEXT};
}

}  // namespace lumar::telegram
