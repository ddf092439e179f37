/*
 * Keeps one constant table, ROWS, that ties each State to its stored name and the right its dialog
 * needs, and every lookup in either direction scans it. A state missing from the table reads as
 * the first row (none, empty name, owner). A stored name that matches no row reads as none, so an
 * empty or foreign conversation state never counts as a dialog.
 */
#include "agent/bot/core/states.hpp"

#include <array>
#include <utility>

namespace lumar::bot {

namespace {

struct Row {
    State state;
    std::string_view name;
    Right right;
};

// The wizard and the plan are open to everyone who runs broadcasts; setup, repair and
// the church description touch keys and texts under every broadcast.
constexpr std::array<Row, 14> ROWS{{
    {State::none, "", Right::owner},
    {State::new_stream_title, "NewStream:title", Right::owner},
    {State::new_stream_preacher, "NewStream:preacher", Right::owner},
    {State::new_stream_when, "NewStream:when", Right::owner},
    {State::new_stream_cover, "NewStream:cover", Right::owner},
    {State::new_stream_cover_wait, "NewStream:cover_wait", Right::owner},
    {State::new_stream_cover_ref, "NewStream:cover_ref", Right::master},
    {State::new_stream_confirm, "NewStream:confirm", Right::owner},
    {State::repairing_waiting, "Repairing:waiting", Right::master},
    {State::setup_waiting, "Setup:waiting", Right::master},
    {State::setup_yt_code, "Setup:yt_code", Right::master},
    {State::setup_yt_app, "Setup:yt_app", Right::master},
    {State::church_desc_waiting, "ChurchDesc:waiting", Right::master},
    {State::plan_part_when, "PlanPart:when", Right::owner},
}};

const Row& row_of(State state) {
    for (const auto& row : ROWS) {
        if (row.state == state) return row;
    }
    return ROWS[0];
}

}  // namespace

std::string_view state_name(State state) { return row_of(state).name; }

Right state_right(State state) { return row_of(state).right; }

// Stored names compare exactly, and an empty state matches the none row.
State state_of(const telegram::Conversation& conversation) {
    for (const auto& row : ROWS) {
        if (row.name == conversation.state()) return row.state;
    }
    return State::none;
}

void set_state(telegram::Conversation& conversation, State state) {
    conversation.set_state(std::string(state_name(state)));
}

telegram::Filter in_state(State state) {
    // Never matches for none, so a handler filtered on none does not catch every person who is
    // outside a dialog.
    return [state](const telegram::Context& ctx) { return state != State::none && state_of(ctx.conversation) == state; };
}

}  // namespace lumar::bot
