// Connecting YouTube: the church's own Google project file, the sign-in with its one-time
// redirect catcher on this computer, a pasted address or code for a browser opened
// elsewhere, and storing the token the YouTube client reads. One sign-in runs at a time
// per process; a newer one stops the older catcher. Event loop, except the two calls
// marked for any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/bot/core/env.hpp"
#include "agent/telegram/dispatcher.hpp"

namespace lumar::bot {

inline constexpr std::uint16_t YT_PORT = 8765;
inline constexpr std::chrono::seconds YT_WAIT{600};
inline constexpr const char* YT_SECRET = "yt_client_secret.json";

// What the settings page follows of a sign-in it started, each called on the event loop:
// the address once the catcher holds its port (so the browser never opens a sign-in whose
// answer nobody would catch), every chat text of the sign-in as sent, and its end,
// whatever the outcome.
struct PageSignin {
    std::function<void(const std::string& address)> address{};
    std::function<void(const std::string& text)> said{};
    std::function<void()> ended{};
};

// Starts a sign-in whose answers go to `chat`: asks for the project file when none is
// usable, else sends the sign-in address and waits in the background for Google's answer.
awaitable<void> youtube_start(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation,
                              PageSignin page);
awaitable<void> youtube_start(Env& env, std::int64_t chat, std::int64_t user, telegram::Conversation& conversation);
// Messages in `Setup.yt_app`: the project file as a document or pasted text.
awaitable<void> youtube_app_file(Env& env, telegram::Context& ctx);
// Messages in `Setup.yt_code`: the address from the browser's bar, or a bare code.
awaitable<void> youtube_code(Env& env, telegram::Context& ctx);

// Any thread: a catcher is waiting for Google; stopping it ends that sign-in quietly.
bool yt_login_running();
// The running sign-in's address, empty when none runs.
std::string yt_login_address();
void yt_stop_listening();

// Any thread, blocking: a valid project file is stored (read from the lock's files while
// the lock is on, never put on disk for it); false while locked or on any error.
bool yt_app_ready(app::AgentContext& ctx);
// Stores a checked project file; false when the disk or the lock refused. Event loop.
awaitable<bool> yt_app_store(Env& env, std::string bytes);

// The `google_app` sealed-input applier and the catcher's stop at unbinding.
void install_youtube(Env& env);

}  // namespace lumar::bot
