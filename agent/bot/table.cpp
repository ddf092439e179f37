/*
 * Builds the bot's handler table and owns the objects that serve as its ports. Rooms constructs
 * SealKeys, SetupRoom and WizardCreation, publishes pointers to them on Env, and then registers
 * every handler. Its destructor clears those pointers, so Env holds none that point into a
 * destroyed Rooms. register_handlers first wires the seal, lock and output side effects. It then
 * registers message handlers in a fixed order where the first matching filter wins, then callbacks
 * by exact data and by prefix, and last install_setup, which fills Env's setup hooks. Each action
 * is wrapped in a guard chosen per entry: owner, master, button gate, dialog step, or a callback
 * variant.
 */
#include "agent/bot/table.hpp"

#include "agent/bot/broadcast/church_desc.hpp"
#include "agent/bot/broadcast/cover_step.hpp"
#include "agent/bot/broadcast/wizard.hpp"
#include "agent/bot/connect/repair.hpp"
#include "agent/bot/connect/rt_login.hpp"
#include "agent/bot/connect/setup.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/connect/youtube_stream.hpp"
#include "agent/bot/core/keyboard.hpp"
#include "agent/bot/core/roles.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/core/states.hpp"
#include "agent/bot/core/texts.hpp"
#include "agent/bot/health/status.hpp"
#include "agent/bot/people/pairing.hpp"
#include "agent/bot/people/start.hpp"
#include "agent/bot/people/unbind.hpp"
#include "agent/bot/plan/plan_dialog.hpp"
#include "agent/bot/plan/plan_screen.hpp"
#include "agent/bot/secrets/key_filter.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/lock_rutube.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/watch/announce.hpp"
#include "agent/bot/watch/outputs.hpp"

namespace lumar::bot {

namespace {

namespace f = telegram::filters;
using telegram::Context;
using telegram::Handler;

using Action = awaitable<void> (*)(Env&, Context&);

// Action is a plain function pointer copied into the lambda, while env is captured by reference
// and must outlive the dispatcher's handlers.
Handler bind(Env& env, Action action) {
    return [&env, action](Context& ctx) { return action(env, ctx); };
}

// The answer of a dialog that comes with a later version.
awaitable<void> not_yet(Env& env, Context& ctx) { co_await reply(env, ctx, NOT_YET, telegram::SendOptions{.parse_mode = telegram::ParseMode::none}); }

awaitable<void> btn_status(Env& env, Context& ctx) { co_await cmd_status(env, ctx); }

awaitable<void> new_stream(Env& env, Context& ctx) { co_await start_wizard(env, ctx); }

// This filter matches only messages whose text plat_button recognises. An update with no message,
// such as a button press, never matches.
telegram::Filter platform_button() {
    return [](const Context& ctx) { return ctx.message && plat_button(ctx.message->text).has_value(); };
}

// shared_mode is read each time the filter runs, not once at registration, so the unlock button
// follows later mode changes.
telegram::Filter shared_only(Env& env, telegram::Filter filter) {
    return [&env, filter](const Context& ctx) { return env.ctx.shared_mode() && filter(ctx); };
}

void register_handlers(telegram::Dispatcher& d, Env& env) {
    // Open sealed inputs are forgotten on unbinding.
    seal_setup(env);
    // RUTUBE's words for the owner pass the phone lock, which holds them while it renews.
    lock_wire_rutube(env);
    // These six helpers differ only in the guard that wraps the bound action. The guard decides
    // who may run it before the action is called.
    auto owner = [&env](Action a) { return owner_only(env, bind(env, a)); };
    auto master = [&env](Action a) { return master_only(env, bind(env, a)); };
    auto gate = [&env](Action a) { return button_gate(env, bind(env, a)); };
    auto step = [&env](State s, Action a) { return in_dialog(env, s, bind(env, a)); };
    auto cb_own = [&env](Action a) { return cb_owner(env, bind(env, a)); };
    auto cb_mas = [&env](Action a) { return cb_master(env, bind(env, a)); };
    // The output seal is registered before any dispatcher entry is added.
    register_output_seal(env);

    // Messages, first match wins. Buttons and commands come before the dialog steps, so
    // a keyboard button pressed mid-dialog answers and leaves the dialog where it was.
    d.on_message([&env](const Context& ctx) { return key_filter(env, ctx); }, bind(env, key_in_chat));  // 1
    d.on_message(f::command("start"), bind(env, cmd_start));                              // 2
    d.on_message(f::command("helper"), bind(env, cmd_helper));                            // 3
    d.on_message(f::text_is(BTN_NEW), gate(new_stream));                                  // 4 new broadcast
    d.on_message(f::text_is(BTN_SETTINGS), gate(btn_settings));                           // 5
    // Outside shared mode this filter is false, so the unlock text falls through to the handlers
    // below.
    d.on_message(shared_only(env, f::text_is(BTN_UNLOCK)), bind(env, btn_unlock));        // 6 phone lock
    d.on_message(platform_button(), gate(btn_platform));                                  // 7
    d.on_message(f::text_is(BTN_STATUS), gate(btn_status));                               // 8
    d.on_message(f::command("fix"), master(cmd_repair));                                  // 9 repair
    // All three setup commands go to cmd_setup, which must tell them apart from the message
    // itself.
    for (const char* setup : {"setup_youtube", "setup_vk", "setup_rutube"}) {
        d.on_message(f::command(setup), master(cmd_setup));                               // 10 setup
    }
    d.on_message(f::command("yt_stream"), master(cmd_yt_stream));                         // 11
    // /vk and /card only answer with the not-yet text, but each still sits behind its guard.
    d.on_message(f::command("vk"), owner(not_yet));                                       // 12
    d.on_message(f::command("opisanie"), master(cmd_church_desc));                        // 13
    d.on_message(f::command("obs"), owner(cmd_obs));                                      // 14
    d.on_message(f::command("live"), owner(cmd_live));                                    // 15
    d.on_message(f::command("card"), master(not_yet));                                    // 16
    d.on_message(f::command("addtarget"), master(cmd_addtarget));                         // 17
    d.on_message(f::command("targets"), owner(cmd_targets));                              // 18
    d.on_message(f::command("unbind"), master(cmd_unbind));                               // 19
    d.on_message(f::command("status"), owner(cmd_status));                                // 20
    // Dialog steps come after every button and command entry above. Each step is wrapped in
    // in_dialog for the same State its filter checks.
    d.on_message(in_state(State::new_stream_title), step(State::new_stream_title, on_title));       // 21
    d.on_message(in_state(State::new_stream_preacher), step(State::new_stream_preacher, on_preacher));  // 22
    d.on_message(in_state(State::new_stream_when), step(State::new_stream_when, on_when_text));     // 23
    // /plan sits between the dialog steps. Since the first match wins, keep this position when
    // reordering.
    d.on_message(f::command("plan"), owner(cmd_plan));                                              // 24
    d.on_message(in_state(State::plan_part_when), step(State::plan_part_when, plan_part_when));     // 25
    d.on_message(in_state(State::new_stream_cover_wait), step(State::new_stream_cover_wait, on_cover_wait));  // 26
    d.on_message(in_state(State::new_stream_cover_ref), step(State::new_stream_cover_ref, on_cover_ref));    // 27
    d.on_message(in_state(State::repairing_waiting), step(State::repairing_waiting, repair_incoming));  // 28
    d.on_message(in_state(State::setup_waiting), step(State::setup_waiting, setup_incoming));           // 29
    d.on_message(in_state(State::church_desc_waiting), step(State::church_desc_waiting, on_church_desc));  // 30
    d.on_message(in_state(State::setup_yt_code), step(State::setup_yt_code, youtube_code));             // 31
    d.on_message(in_state(State::setup_yt_app), step(State::setup_yt_app, youtube_app_file));          // 32
    // This is the last message entry: any plain text that nothing above took is tried as a pairing
    // code.
    d.on_message(f::plain_text(), bind(env, catch_pair_code));                                          // 33

    // Button presses with the owner guard.
    d.on_callback("newstream", cb_own(new_stream));
    d.on_callback("obs", cb_own(cmd_obs));
    d.on_callback("live", cb_own(cmd_live));
    d.on_callback("status", cb_own(cmd_status));
    d.on_callback("cancel", cb_own(cb_cancel));
    d.on_callback("cov_own", cb_own(cb_cov_own));
    d.on_callback("cov_tpl", cb_own(cb_cov_tpl));
    d.on_callback("cov_no", cb_own(cb_cov_no));
    d.on_callback("do_create", cb_own(do_create));
    d.on_callback("vk_dress_now", cb_own(not_yet));
    // With the master guard.
    d.on_callback("cov_gen", cb_mas(cb_cov_gen));
    d.on_callback("cov_ref", cb_mas(cb_cov_ref));
    d.on_callback("church_desc", cb_mas(cmd_church_desc));
    d.on_callback("church_desc_off", cb_mas(cb_desc_off));
    d.on_callback("church_desc_sample", cb_mas(cb_desc_sample));
    d.on_callback("card", cb_mas(not_yet));
    d.on_callback("addout", cb_mas(cb_addout));
    // do_unbind uses a handler built by unbind_button instead of one of the guard wrappers.
    d.on_callback("do_unbind", unbind_button(env));
    d.on_callback("people", cb_mas(cmd_people));
    // Prefixes whose handlers check rights themselves.
    d.on_callback_prefix("sts:", bind(env, cb_status));
    d.on_callback_prefix("revoke", bind(env, cb_revoke));
    d.on_callback_prefix("seal:", bind(env, cb_seal));
    d.on_callback_prefix("lock:", bind(env, cb_lock));
    // Among the prefixed entries, only some get a guard from the table; rtl:, when:, plan:, yts:,
    // vkw: and sermon: are wrapped in one here.
    d.on_callback_prefix("rtl:", cb_mas(cb_rt_login));
    d.on_callback_prefix("when:", cb_own(cb_when));
    d.on_callback_prefix("plan:", cb_own(cb_plan));
    d.on_callback_prefix("yts:", cb_mas(cb_yt_stream));
    d.on_callback_prefix("vkw:", cb_mas(cb_vk_way));
    d.on_callback_prefix("rmout:", bind(env, cb_rmout));
    d.on_callback_prefix("ann:", bind(env, cb_ann));
    d.on_callback_prefix("sermon:", cb_own(not_yet));
    // The platform card's buttons and the sealed page's values reach the setup dialogs.
    install_setup(env);
}

}  // namespace

// Members are initialised in declaration order: env_, then seal_keys_, setup_ and creation_, each
// built from env.
Rooms::Rooms(telegram::Dispatcher& dispatcher, Env& env)
    : env_(env), seal_keys_(env), setup_(env), creation_(env) {
    // The ports are published before register_handlers runs. setup_ serves both the card port and
    // the setup port.
    env.seal_keys = &seal_keys_;
    env.card = &setup_;
    env.setup = &setup_;
    env.creation = &creation_;
    register_handlers(dispatcher, env);
}

// The destructor body runs before the members are destroyed, so Env's pointers are cleared while
// the objects still exist. Handlers left in the dispatcher capture env, not Rooms.
Rooms::~Rooms() {
    env_.seal_keys = nullptr;
    env_.card = nullptr;
    env_.setup = nullptr;
    env_.creation = nullptr;
}

}  // namespace lumar::bot
