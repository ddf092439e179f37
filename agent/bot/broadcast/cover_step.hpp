// The wizard's cover step: the menu by role, a picture of the church's own, the template
// cover, a cover drawn by the image service (own key or ordered from the service's
// server), the preacher's photo with a new background, or none. Every way ends at the
// confirmation unless a picture is still awaited. Event loop only; image work and
// orders run on workers.
#pragma once

#include <filesystem>

#include "agent/bot/core/env.hpp"
#include "agent/bot/core/health_texts.hpp"

namespace lumar::bot {

// Enters the cover step and shows its menu.
awaitable<void> cover_menu(Env& env, telegram::Context& ctx);

// The menu's buttons.
awaitable<void> cb_cov_own(Env& env, telegram::Context& ctx);
awaitable<void> cb_cov_tpl(Env& env, telegram::Context& ctx);
awaitable<void> cb_cov_no(Env& env, telegram::Context& ctx);
awaitable<void> cb_cov_gen(Env& env, telegram::Context& ctx);
awaitable<void> cb_cov_ref(Env& env, telegram::Context& ctx);

// The message awaited after "own picture" and after "preacher photo".
awaitable<void> on_cover_wait(Env& env, telegram::Context& ctx);
awaitable<void> on_cover_ref(Env& env, telegram::Context& ctx);

// The wizard's working folder ("run" in the home), made when missing.
std::filesystem::path run_dir(Env& env);

// The title set on a cover: the broadcast's title, or, when it has no letter or digit
// (emoji alone would leave the cover wordless), the day of `when` ("YYYY-MM-DDTHH:MM")
// as "Воскресенье, 12 января".
std::string cover_title(const std::string& title, const std::string& when);

}  // namespace lumar::bot
