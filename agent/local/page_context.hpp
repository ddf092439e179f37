// What the settings page may ask of the agent: plain functions handed over at start, so
// this layer knows nothing of the bot or start-up. Each function may be absent. They run on
// the page's serving thread, one request at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace lumar::local {

// What an agent function hands back to the page: a note for the person and, for a sign-in
// that must open in the browser, its address (kept only when it is a Google sign-in).
struct PageAnswer {
    std::string note{};
    std::string url{};
};

// A lumar::UserError thrown by any of these carries a text written for people and is shown
// as it is; any other failure is answered with a fixed text, since its message might quote
// an entered value.
struct PageContext {
    std::function<nlohmann::json()> status;  // the status map the page is built from
    std::function<std::string(const std::string& code)> pair_code;
    std::function<std::string()> do_update;
    std::function<PageAnswer(const std::string& kind, const std::map<std::string, std::string>& fields)> keys_put;
    std::function<PageAnswer(const std::string& name)> connect;
    std::function<std::string(const std::string& name, bool stop)> hold;
    std::function<std::string(const std::string& code)> lock_recover;
    std::function<std::string()> lock_reset;
};

}  // namespace lumar::local
