/*
 * Builds the plan screen, a text plus an inline keyboard, from the stored plan, and sends it for
 * /plan. plan_screen loads the plan and prunes it against the clock, then walks the parts in
 * plan::ordered order. Each part yields a numbered line with a mark from mark_of and platform
 * lines from plat_lines. The keyboard offers the next part, a reconnect for the current part's
 * unconnected platforms, a delete for each held part, and one more part added after the anchor's
 * group. cmd_plan only turns the result into a plain reply.
 */
#include "agent/bot/plan/plan_screen.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/base/utf8.hpp"
#include "agent/bot/core/say.hpp"
#include "agent/bot/plan/plan_state.hpp"
#include "agent/bot/plan/plan_texts.hpp"
#include "agent/plan/ops.hpp"
#include "agent/plan/schedule.hpp"

namespace lumar::bot {

namespace {

using plan::json;
using telegram::InlineButton;

// Longest title, as utf8::cut counts it, that a button label carries, so long part titles don't
// stretch the keyboard.
constexpr std::size_t BUTTON_TITLE = 40;

using plan::title_of;

// The current part gets the current mark, plus the started suffix when its "started" is a number
// above zero (stamped by a live switch). A held part shows its handover time, and anything else
// reads as past.
std::string mark_of(const json& stored, const json& part, bool is_current) {
    if (is_current) {
        auto started = part.value("started", json());
        bool ran = started.is_number() && started.get<double>() > 0;
        return std::string(PLAN_MARK_CURRENT) + (ran ? PLAN_MARK_STARTED : "");
    }
    if (plan::state_of(part) == "held")
        return fmt::format(fmt::runtime(PLAN_MARK_HELD), fmt::arg("hm", plan::hm_text(plan::handover(stored, part))));
    return PLAN_MARK_PAST;
}

// Platforms come from plan::plat_names, and a record that isn't an object is skipped. A failed
// record shows its error, or the no-reason text when that is empty. On the current part, a created
// but not connected ("on" false) platform gets the warning. Otherwise it shows the watch link, or
// a dash when there is none.
std::vector<std::string> plat_lines(const json& part, bool is_current) {
    std::vector<std::string> lines;
    for (const auto& name : plan::plat_names(part)) {
        const json& rec = part["plats"][name];
        if (!rec.is_object()) continue;
        std::string label = plan::icon(name);
        if (!rec.value("ok", false)) {
            std::string error = rec.value("error", json()).is_string() ? rec["error"].get<std::string>() : "";
            lines.push_back(fmt::format(fmt::runtime(PLAN_PLAT_FAILED), fmt::arg("label", label),
                                        fmt::arg("error", error.empty() ? PLAN_NO_REASON : error)));
        } else if (is_current && !rec.value("on", false)) {
            lines.push_back(fmt::format(fmt::runtime(PLAN_PLAT_OFF), fmt::arg("label", label)));
        } else {
            std::string link = rec.value("watch", json()).is_string() ? rec["watch"].get<std::string>() : "";
            lines.push_back(fmt::format(fmt::runtime(PLAN_PLAT_LINK), fmt::arg("label", label),
                                        fmt::arg("link", link.empty() ? "—" : link)));
        }
    }
    // The hand-made VK note follows the platform lines whenever the part carries "vk_hand".
    if (part.value("vk_hand", false)) lines.push_back(PLAN_VK_HAND);
    return lines;
}

// Comma-joined titles of platforms created ("ok") but not connected ("on" false); YouTube ok and
// on with VK ok but off gives "VK". Empty means no retry button.
std::string unconnected_titles(const json& part) {
    std::string out;
    for (const auto& name : plan::plat_names(part)) {
        const json& rec = part["plats"][name];
        if (rec.is_object() && rec.value("ok", false) && !rec.value("on", false))
            out += (out.empty() ? "" : ", ") + plat_title(name);
    }
    return out;
}

}  // namespace

PlanScreen plan_screen(Env& env) {
    json stored = plan_load(env);
    // Pruned only in this copy and never written back, so the screen already hides what the
    // timer's prune will remove.
    plan::prune(stored, plan_now(env));
    auto parts = plan::ordered(stored);
    // Nothing planned: text only, no keyboard.
    if (parts.empty()) return {PLAN_EMPTY, std::nullopt};
    std::string cur_id = stored.value("current", "");
    std::string text = PLAN_HEAD;
    // Numbering starts at 1, so the third part in order shows as "3.".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const json& part = parts[i];
        bool is_current = plan::id_of(part) == cur_id;
        text += "\n\n" + fmt::format(fmt::runtime(PLAN_LINE), fmt::arg("i", i + 1), fmt::arg("title", title_of(part)),
                                     fmt::arg("when", plan::when_text(plan::when_of(part))),
                                     fmt::arg("mark", mark_of(stored, part, is_current)));
        for (const auto& line : plat_lines(part, is_current)) text += "\n" + line;
    }

    telegram::InlineKeyboard kb;
    // The next-part button goes first; its "plan:next:{id}" data reaches cb_plan.
    if (auto next = plan::next_part(stored)) {
        kb.rows.push_back({InlineButton::callback(
            fmt::format(fmt::runtime(PLAN_BTN_NEXT), fmt::arg("title", utf8::cut(title_of(*next), BUTTON_TITLE))),
            "plan:next:" + plan::id_of(*next))});
    }
    for (const auto& part : parts) {
        std::string id = plan::id_of(part);
        // The current part never gets a delete button, only a reconnect one when something is
        // unconnected. Held parts get a delete button, and past parts get none.
        if (id == cur_id) {
            std::string missing = unconnected_titles(part);
            if (!missing.empty())
                kb.rows.push_back({InlineButton::callback(
                    fmt::format(fmt::runtime(PLAN_BTN_RETRY), fmt::arg("plats", missing)), "plan:retry:" + id)});
        } else if (plan::state_of(part) == "held") {
            kb.rows.push_back({InlineButton::callback(
                fmt::format(fmt::runtime(PLAN_BTN_DEL), fmt::arg("title", utf8::cut(title_of(part), BUTTON_TITLE))),
                "plan:del:" + id)});
        }
    }
    // The new part attaches to the current part's group, or to the last part's when none is
    // current. The button carries the id of the group's last member, and an empty group shows no
    // button.
    const json* cur = plan::current(stored);
    const json& anchor = cur ? *cur : parts.back();
    auto group = plan::group_parts(stored, anchor.value("group", ""));
    if (!group.empty()) kb.rows.push_back({InlineButton::callback(PLAN_BTN_MORE, "plan:add:" + plan::id_of(group.back()))});
    return {text, kb};
}

awaitable<void> cmd_plan(Env& env, telegram::Context& ctx) {
    auto screen = plan_screen(env);
    telegram::Markup markup;
    // Without a keyboard the reply keeps a default Markup.
    if (screen.keyboard) markup = *screen.keyboard;
    auto options = plain(std::move(markup));
    co_await reply(env, ctx, std::move(screen.text), std::move(options));
}

}  // namespace lumar::bot
