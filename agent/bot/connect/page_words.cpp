/*
 * Keeps the settings page's status word per platform in env.page_said and turns chat HTML into
 * plain text. page_said applies a change at once on the event loop's thread and otherwise posts it
 * there, so the map only changes on the loop. page_word reads the map with no hand-off.
 */
#include "agent/bot/connect/page_words.hpp"

#include <array>
#include <utility>

namespace lumar::bot {

namespace {

void page_said_now(Env& env, const std::string& name, std::string text) {
    if (text.empty()) {
        env.page_said.erase(name);
    } else {
        env.page_said[name] = std::move(text);
    }
}

}  // namespace

void page_said(Env& env, const std::string& name, std::string text) {
    if (env.ctx.loop.get_executor().running_in_this_thread()) {
        page_said_now(env, name, std::move(text));
        return;
    }
    // The lambda holds env by reference, so env must outlive the posted work. name is captured by
    // value and text is moved in; mutable lets it be moved again into page_said_now.
    asio::post(env.ctx.loop, [&env, name, text = std::move(text)]() mutable { page_said_now(env, name, std::move(text)); });
}

std::string page_word(Env& env, const std::string& name) {
    auto it = env.page_said.find(name);
    return it == env.page_said.end() ? std::string() : it->second;
}

std::string without_tags(std::string_view html) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> ENTITIES{{
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}}};
    std::string out;
    out.reserve(html.size());
    // Example: "<b>a &amp;lt;</b>" gives "a &lt;". Each position is decoded at most once, so the
    // "lt;" after the decoded '&' is copied as text. An entity not in the table, such as "&nbsp;",
    // is copied unchanged. A '<' with no later '>' ends the output there.
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            auto end = html.find('>', i);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        bool decoded = false;
        if (html[i] == '&') {
            for (const auto& [entity, c] : ENTITIES) {
                if (html.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += html[i++];
    }
    return out;
}

}  // namespace lumar::bot
