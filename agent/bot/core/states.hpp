// The conversation states of the bot's dialogs as typed names, and which guard of the
// dialog that set a state a person must still pass for the state to count. The stored
// form is the state's name ("NewStream:title"). Event loop only.
#pragma once

#include <string_view>

#include "agent/telegram/conversation.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

enum class State {
    none,
    new_stream_title,
    new_stream_preacher,
    new_stream_when,
    new_stream_cover,
    new_stream_cover_wait,
    new_stream_cover_ref,
    new_stream_confirm,
    repairing_waiting,
    setup_waiting,
    setup_yt_code,
    setup_yt_app,
    church_desc_waiting,
    plan_part_when,
};

// Who may still act in a state: the rights of the dialog that set it.
enum class Right { owner, master };

std::string_view state_name(State state);
// The rights a dialog in this state needs.
Right state_right(State state);

State state_of(const telegram::Conversation& conversation);
void set_state(telegram::Conversation& conversation, State state);

telegram::Filter in_state(State state);

}  // namespace lumar::bot
