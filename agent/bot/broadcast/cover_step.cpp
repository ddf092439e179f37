/*
 * Runs the broadcast wizard's cover step: a menu that depends on role, then one of five ways to
 * get a cover. A way that finishes stores a cover path, or an empty string for none, in the
 * conversation and asks for confirmation. Received pictures and made covers live in a per-user
 * folder under the run directory; received files get random names and are deleted after use.
 * Template covers, and covers made with the church's own key, are drawn locally; otherwise the
 * cover is ordered from the service's server on the long worker pool. The balance the server
 * reports, or the one carried by a shortage error, is stored in meta and shown in the menu and
 * captions.
 */
#include "agent/bot/broadcast/cover_step.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <spdlog/fmt/fmt.h>

#include "agent/base/errors.hpp"
#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/base/utf8.hpp"
#include "agent/bot/broadcast/picture_in.hpp"
#include "agent/bot/broadcast/when.hpp"
#include "agent/bot/broadcast/wizard.hpp"
#include "agent/bot/broadcast/wizard_texts.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/covers/cover_tool.hpp"
#include "agent/covers/pictures.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/server/errors.hpp"

namespace lumar::bot {

namespace {

using telegram::Context;
namespace fs = std::filesystem;

constexpr const char* ZIVAZ = "zivaz";

// The cover buttons are not tied to the dialog's state: they act only while a wizard
// has its title and time and is not yet creating.
bool in_wizard(const telegram::Conversation& c) {
    // A stale button from a finished or restarted dialog fails here, and its handler answers with
    // wizard_gone.
    State s = state_of(c);
    bool step = s == State::new_stream_cover || s == State::new_stream_cover_wait || s == State::new_stream_cover_ref ||
                s == State::new_stream_confirm;
    // Both keys must be present because cover_title and the confirmation read them.
    return step && c.data().contains(KEY_TITLE) && c.data().contains(KEY_WHEN);
}

std::string field(const Context& ctx, const char* key) { return ctx.conversation.data().value(key, ""); }

bool has_letters(std::string_view text) {
    // ICU's U8_NEXT needs int32 indexes. It advances `i` past one sequence and sets `c` negative
    // when the sequence is ill-formed, so such bytes are skipped rather than counted.
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(text.size()); i < n;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, n, c);
        // Only letters and digits count, so a title of emoji and punctuation alone gives false.
        if (c >= 0 && u_isalnum(c)) return true;
    }
    return false;
}

// "Воскресенье, 12 января": what a cover says of the broadcast's day.
std::string day_words(std::string_view when) {
    auto at = parse_iso_minute(when);
    if (!at) return {};
    // ISO weekday encoding runs from 1 for Monday to 7 for Sunday, so minus one indexes
    // COVER_WEEKDAYS from Monday. Months 1..12 index COVER_MONTHS the same way. An unparsable
    // `when` returns the empty string above.
    const auto day = std::chrono::floor<std::chrono::days>(*at);
    const std::chrono::year_month_day ymd{day};
    return fmt::format("{}, {} {}", COVER_WEEKDAYS[std::chrono::weekday(day).iso_encoding() - 1],
                       unsigned(ymd.day()), COVER_MONTHS[unsigned(ymd.month()) - 1]);
}

std::string cover_title(const Context& ctx) { return bot::cover_title(field(ctx, KEY_TITLE), field(ctx, KEY_WHEN)); }

// Each person's pictures and covers live in a folder of their own, so that two people
// choosing covers at once never take each other's; every received picture gets a name
// of its own, because the image library remembers what it read under a name.
fs::path person_dir(Env& env, const Context& ctx) { return run_dir(env) / fmt::format("u{}", user_of(ctx)); }

// Anyone who is not only a helper sees the paid options.
bool paying(Env& env, const Context& ctx) { return !only_helper(env, user_of(ctx)); }

bool own_key(Env& env) { return env.ctx.agent && covers::has_key(env.ctx.agent->vault()); }

// The error text is shortened by code points, so a Cyrillic message is never cut mid-letter.
std::string cut(const std::exception& e, std::size_t n) { return utf8::cut(e.what(), n); }

std::string random_name(const char* prefix) {
    // Eight random bytes give sixteen hex digits, so prefix "in-" becomes "in-", sixteen hex
    // digits, then ".jpg".
    std::string bytes = secrets::random_bytes(8), out = prefix;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out + ".jpg";
}

// A file that cannot be read gives an empty string instead of an exception.
std::string read_bytes(const fs::path& path) { return files::read(path).value_or(""); }

// Sends the cover back with its caption; a failure to show it changes nothing.
awaitable<void> show_cover(Env& env, Context& ctx, fs::path path, std::string caption) {
    // The path is bound by value, and the read runs on a worker to keep file I/O off the event
    // loop.
    auto read = std::bind(read_bytes, path);
    std::string bytes = co_await on_worker(env.ctx.workers, std::move(read));
    try {
        co_await env.bot.send_photo(ctx.chat_id(), std::move(bytes), std::move(caption), plain());
    } catch (const std::exception& e) {
        log::warning(log::ROOT, "обложка в чат не ушла: {}", error_kind(e));
    }
}

// The chosen cover (empty: none), then the confirmation.
awaitable<void> chosen(Env& env, Context& ctx, std::string cover) {
    // An empty string here means no cover. The creation step turns it into a missing cover path.
    ctx.conversation.merge({{KEY_COVER, std::move(cover)}});
    co_await ask_confirm(env, ctx);
}

// This runs on a worker through the raw agent pointer.
void store_zivaz(app::Agent* agent, long long value) { agent->vault().set_meta(ZIVAZ, value); }

awaitable<void> remember_zivaz(Env& env, long long value) {
    auto store = std::bind(store_zivaz, env.ctx.agent.get(), value);
    co_await on_worker(env.ctx.workers, std::move(store));
}

// The local cover maker with the church's own key (none for a template).
awaitable<fs::path> local_cover(Env& env, fs::path dir, covers::CoverRequest request) {
    // The folder is made first on a worker because make_cover writes its output into it.
    covers::CoverTool tool(env.ctx.workers);
    auto make_dir = std::bind(files::make_private_dir, dir);
    co_await on_worker(env.ctx.workers, std::move(make_dir));
    fs::path made = co_await covers::make_cover(tool, env.ctx.agent->vault(), env.program_dir, dir, request);
    co_return made;
}

// Everything one server order needs, bundled so it can be bound by value and run on a long worker.
// `ref` is set only on the preacher-photo path.
struct Order {
    std::shared_ptr<const server::ServerClient> server;
    std::string title, subtitle;
    std::optional<fs::path> ref;
    fs::path out;
};

// Orders the cover from the service's server and writes it; the balance left, if told.
std::optional<long long> order_cover(const Order& order) {
    // This is a blocking server call, and its exceptions, NotEnoughZivaz included, reach the
    // awaiting handler. The JPEG is written under `out` after its parent folder is made. The
    // returned balance may be absent.
    auto cover = order.server->make_cover(order.title, order.subtitle, "preach", order.ref);
    files::make_private_dir(order.out.parent_path());
    files::write_private(order.out, cover.jpeg);
    return cover.zivaz_left;
}

std::string lepta_text(const json& value) {
    // Gives an empty string when the stored value is not a whole number, so the caption then ends
    // with a plain ".".
    auto n = whole_number(value);
    return n ? std::to_string(*n) : std::string();
}

// The photo as it may leave the computer: upright, no metadata, at most 2048 on a side,
// under a name that says nothing.
fs::path cleaned_photo(const fs::path& received) {
    // The cleaned copy sits beside the received file under a fresh "p-" name. on_cover_ref deletes
    // both.
    fs::path out = received.parent_path() / random_name("p-");
    covers::clean_photo(received, out);
    return out;
}

void remove_quietly(const fs::path& path) {
    // The error_code overload means a missing file or a failed delete does not throw.
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

fs::path run_dir(Env& env) { return env.ctx.home / "run"; }

std::string cover_title(const std::string& title, const std::string& when) {
    // A title of emoji alone is replaced by the day words. If `when` cannot be parsed, the
    // original title is kept.
    if (has_letters(title)) return title;
    std::string day = day_words(when);
    return day.empty() ? title : day;
}

awaitable<void> cover_menu(Env& env, Context& ctx) {
    set_state(ctx.conversation, State::new_stream_cover);
    // `pays` decides whether the drawn and reference buttons appear at all; `own` decides which
    // price they show.
    const bool pays = paying(env, ctx);
    const bool own = own_key(env);
    std::string text = COVER_MENU;
    // A balance line appears only after an order or a shortage has stored one.
    auto balance = whole_number(meta(env, ZIVAZ));
    if (pays && balance) text += fmt::format(fmt::runtime(COVER_BALANCE), *balance);
    using telegram::InlineButton;
    telegram::InlineKeyboard kb;
    if (pays) {
        // With the church's own key the button shows PRICE_OWN_KEY; otherwise it shows
        // COVER_PRICE.
        std::string price = own ? std::string(PRICE_OWN_KEY) : fmt::format(fmt::runtime(PRICE_LEPTA), COVER_PRICE);
        kb.rows.push_back({InlineButton::callback(fmt::format(fmt::runtime(BTN_COV_GEN), price), "cov_gen")});
    }
    kb.rows.push_back({InlineButton::callback(BTN_COV_TPL, "cov_tpl")});
    if (pays) {
        // The reference path is priced at twice COVER_PRICE, with no price shown under the
        // church's own key.
        std::string price = own ? std::string() : fmt::format(fmt::runtime(REF_PRICE), 2 * COVER_PRICE);
        kb.rows.push_back({InlineButton::callback(fmt::format(fmt::runtime(BTN_COV_REF), price), "cov_ref")});
    }
    kb.rows.push_back({InlineButton::callback(BTN_COV_OWN, "cov_own")});
    kb.rows.push_back({InlineButton::callback(BTN_COV_NO, "cov_no")});
    co_await reply(env, ctx, std::move(text), plain(std::move(kb)));
}

awaitable<void> cb_cov_no(Env& env, Context& ctx) {
    if (!in_wizard(ctx.conversation)) {
        co_await wizard_gone(env, ctx);
        co_return;
    }
    co_await chosen(env, ctx, "");
}

awaitable<void> cb_cov_own(Env& env, Context& ctx) {
    if (!in_wizard(ctx.conversation)) {
        co_await wizard_gone(env, ctx);
        co_return;
    }
    // The next message goes to on_cover_wait.
    set_state(ctx.conversation, State::new_stream_cover_wait);
    co_await reply(env, ctx, OWN_ASK, html());
}

awaitable<void> on_cover_wait(Env& env, Context& ctx) {
    fs::path received = person_dir(env, ctx) / random_name("in-");
    auto got = co_await take_picture(env, ctx, received);
    // On a failed fetch, and when no picture came, the state stays waiting, so the person can send
    // another.
    if (got == PictureIn::fetch_failed) co_return;
    if (got == PictureIn::none) {
        co_await reply(env, ctx, NEED_IMAGE, plain());
        co_return;
    }
    // Each new cover has the same fixed name in the person's folder, so it overwrites the last
    // one.
    fs::path cover = person_dir(env, ctx) / "cover.jpg";
    std::string error;
    try {
        auto fit = std::bind(covers::fit_cover, received, cover, covers::PictureLimits{});
        co_await on_worker(env.ctx.workers, std::move(fit));
    } catch (const std::exception& e) {
        // The error is only recorded here because C++ forbids co_await inside a catch handler. The
        // reply is sent below.
        error = cut(e, 120);
    }
    // The received file is deleted whether fitting worked or not.
    remove_quietly(received);
    if (!error.empty()) {
        co_await reply(env, ctx, fmt::format(fmt::runtime(READ_FAILED), error), plain());
        co_return;
    }
    // The picture is shown before `chosen`, so it appears above the confirmation.
    co_await show_cover(env, ctx, cover, OWN_ACCEPTED);
    co_await chosen(env, ctx, cover.string());
}

awaitable<void> cb_cov_tpl(Env& env, Context& ctx) {
    if (!in_wizard(ctx.conversation)) {
        co_await wizard_gone(env, ctx);
        co_return;
    }
    covers::CoverRequest request{.title = cover_title(ctx), .subtitle = field(ctx, KEY_PREACHER),
                                 .template_only = true};
    fs::path cover;
    std::string error;
    try {
        cover = co_await local_cover(env, person_dir(env, ctx), std::move(request));
    } catch (const std::exception& e) {
        error = cut(e, 140);
    }
    // A failed template does not stop the wizard; it goes on with no cover.
    if (!error.empty()) {
        co_await reply(env, ctx, fmt::format(fmt::runtime(TPL_FAILED), error), plain());
        co_await chosen(env, ctx, "");
        co_return;
    }
    co_await show_cover(env, ctx, cover, TPL_DONE);
    co_await chosen(env, ctx, cover.string());
}

awaitable<void> cb_cov_gen(Env& env, Context& ctx) {
    if (!in_wizard(ctx.conversation)) {
        co_await wizard_gone(env, ctx);
        co_return;
    }
    const bool own = own_key(env);
    fs::path cover = person_dir(env, ctx) / "cover.jpg";
    std::string error;
    // The shortage is copied out of its catch so that its reply, which needs co_await, can run
    // afterwards.
    std::optional<server::NotEnoughZivaz> short_of;
    if (own) {
        co_await reply(env, ctx, GEN_OWN_DRAWING, plain());
        covers::CoverRequest request{.title = cover_title(ctx), .subtitle = field(ctx, KEY_PREACHER)};
        try {
            cover = co_await local_cover(env, person_dir(env, ctx), std::move(request));
        } catch (const std::exception& e) {
            error = fmt::format(fmt::runtime(GEN_OWN_FAILED), cut(e, 140));
        }
    } else if (auto server = env.ctx.server(); !server) {
        error = GEN_NO_BINDING;
    } else {
        co_await reply(env, ctx, GEN_DRAWING, plain());
        Order order{server, cover_title(ctx), field(ctx, KEY_PREACHER), std::nullopt, cover};
        try {
            auto make = std::bind(order_cover, std::move(order));
            // The slow server call runs on the long pool. The balance is stored only when the
            // server reported one.
            auto left = co_await on_worker(env.ctx.long_workers, std::move(make));
            if (left) co_await remember_zivaz(env, *left);
        } catch (const server::NotEnoughZivaz& e) {
            short_of = e;
        } catch (const std::exception& e) {
            error = fmt::format(fmt::runtime(GEN_FAILED), cut(e, 140));
        }
    }
    // A shortage leaves the wizard in the cover step, offering the template instead of going to
    // confirmation.
    if (short_of) {
        co_await remember_zivaz(env, short_of->zivaz());
        std::string text = fmt::format(fmt::runtime(GEN_SHORT), fmt::arg("lepta", short_of->zivaz()),
                                       fmt::arg("need", short_of->need()));
        telegram::InlineKeyboard kb{{{telegram::InlineButton::callback(BTN_COV_TPL, "cov_tpl")}}};
        co_await reply(env, ctx, std::move(text), plain(std::move(kb)));
        co_return;
    }
    if (!error.empty()) {
        co_await reply(env, ctx, std::move(error), plain());
        co_await chosen(env, ctx, "");
        co_return;
    }
    std::string caption = GEN_DONE;
    // Only server orders mention the price spent. The remaining balance is read back from the meta
    // just stored.
    if (!own) {
        caption += fmt::format(fmt::runtime(GEN_SPENT), COVER_PRICE);
        std::string left = lepta_text(meta(env, ZIVAZ));
        caption += left.empty() ? std::string(".") : fmt::format(fmt::runtime(GEN_LEFT), left);
    }
    co_await show_cover(env, ctx, cover, std::move(caption));
    co_await chosen(env, ctx, cover.string());
}

awaitable<void> cb_cov_ref(Env& env, Context& ctx) {
    if (!in_wizard(ctx.conversation)) {
        co_await wizard_gone(env, ctx);
        co_return;
    }
    set_state(ctx.conversation, State::new_stream_cover_ref);
    // The same price text as the menu's reference button.
    std::string price = own_key(env) ? std::string() : fmt::format(fmt::runtime(REF_PRICE), 2 * COVER_PRICE);
    co_await reply(env, ctx, fmt::format(fmt::runtime(REF_ASK), price), plain());
}

awaitable<void> on_cover_ref(Env& env, Context& ctx) {
    fs::path received = person_dir(env, ctx) / random_name("ref-");
    auto got = co_await take_picture(env, ctx, received);
    if (got == PictureIn::fetch_failed) co_return;
    if (got == PictureIn::none) {
        co_await reply(env, ctx, NEED_PHOTO, plain());
        co_return;
    }
    co_await reply(env, ctx, REF_DRAWING, plain());
    const bool own = own_key(env);
    auto server = env.ctx.server();
    fs::path cover = person_dir(env, ctx) / "cover.jpg";
    fs::path clean;
    std::string error;
    std::optional<server::NotEnoughZivaz> short_of;
    // With neither the church's own key nor a server, cleaning and drawing are both skipped.
    if (!own && !server) {
        error = REF_NO_BINDING;
    } else {
        try {
            auto make_clean = std::bind(cleaned_photo, received);
            // Only the cleaned copy is passed to the local maker or the server.
            clean = co_await on_worker(env.ctx.workers, std::move(make_clean));
            if (own) {
                covers::CoverRequest request{.title = cover_title(ctx), .subtitle = field(ctx, KEY_PREACHER),
                                             .ref_path = clean};
                cover = co_await local_cover(env, person_dir(env, ctx), std::move(request));
            } else {
                Order order{server, cover_title(ctx), field(ctx, KEY_PREACHER), clean, cover};
                auto make = std::bind(order_cover, std::move(order));
                auto left = co_await on_worker(env.ctx.long_workers, std::move(make));
                if (left) co_await remember_zivaz(env, *left);
            }
        } catch (const server::NotEnoughZivaz& e) {
            short_of = e;
        } catch (const std::exception& e) {
            error = fmt::format(fmt::runtime(DRAW_FAILED), cut(e, 140));
        }
    }
    // `clean` stays empty when cleaning threw before the assignment, so there is nothing extra to
    // delete.
    if (!clean.empty()) remove_quietly(clean);
    remove_quietly(received);
    // Unlike cb_cov_gen, a shortage here becomes an error, and the wizard goes on without a cover.
    if (short_of) {
        co_await remember_zivaz(env, short_of->zivaz());
        error = fmt::format(fmt::runtime(REF_SHORT), fmt::arg("lepta", short_of->zivaz()),
                            fmt::arg("need", short_of->need()));
    }
    if (!error.empty()) {
        co_await reply(env, ctx, std::move(error), plain());
        co_await chosen(env, ctx, "");
        co_return;
    }
    co_await show_cover(env, ctx, cover, REF_DONE);
    co_await chosen(env, ctx, cover.string());
}

}  // namespace lumar::bot
