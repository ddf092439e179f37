/*
 * Builds the RUTUBE login keyboard: one login row, whose label depends on `again`, and a manual
 * row under it when asked. rt_login_running here always reports that no login is running.
 */
#include "agent/bot/rt_login.hpp"

namespace lumar::bot {

namespace {

const char* const RT_GO_TEXT = "🟣 Войти в RUTUBE (откроется окно на этом компьютере)";
const char* const RT_AGAIN_TEXT = "🟣 Войти в RUTUBE ещё раз";
const char* const RT_MANUAL_TEXT = "✍️ Вручную — для тех, кто умеет";

}  // namespace

telegram::InlineKeyboard rt_login_kb(bool again, bool manual) {
    telegram::InlineKeyboard out;
    // The callback data is "rtl:go" for both labels; only the wording changes with `again`.
    out.rows.push_back({telegram::InlineButton::callback(again ? RT_AGAIN_TEXT : RT_GO_TEXT, "rtl:go")});
    if (manual) out.rows.push_back({telegram::InlineButton::callback(RT_MANUAL_TEXT, "rtl:manual")});
    return out;
}

bool rt_login_running(Env&) { return false; }

}  // namespace lumar::bot
