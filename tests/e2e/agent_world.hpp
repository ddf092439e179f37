// The built agent program in a world of fakes on loopback: a fake Telegram, and the
// service's server over HTTPS (its API, the own bot's Telegram relay and the shared
// bot's gateway) under its real-looking name. The agent runs unchanged: a private mount
// namespace gives it a hosts file that maps that name to loopback and a certificate
// bundle that trusts the test authority, and a fake "xdg-open" on its search path
// writes down every page address it opens. Driven from the test thread; the agent is
// stopped by its process id when the world ends.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/service_passage.hpp"

namespace lumar::testing {

// The people the fake service server pairs: the owner of its code, and a helper.
inline constexpr std::int64_t OWNER = 111;
inline constexpr std::int64_t HELPER = 42;

enum class BotMode { own, shared };

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// An answer of the settings page.
struct PageAnswer {
    int status = 0;  // 0 when the page did not answer at all
    nlohmann::json body{};
};

class AgentWorld {
public:
    // The settings page's fixed address; every test that runs the agent holds its lock.
    static constexpr int PAGE_PORT = 8766;

    explicit AgentWorld(BotMode mode);
    ~AgentWorld();
    AgentWorld(const AgentWorld&) = delete;
    AgentWorld& operator=(const AgentWorld&) = delete;

    FakeTelegram& telegram() { return telegram_; }
    FakeServer& server() { return server_; }
    ServicePassage& passage() { return passage_; }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path home() const { return dir_ / "home"; }

    // Before start: these host names (name -> loopback address) reach the given fakes,
    // whose authority the agent then trusts too.
    void map_hosts(const std::map<std::string, std::string>& names, const std::filesystem::path& ca_file);
    // Starts the agent; `env` adds settings or replaces the world's own.
    void start(const EnvVars& env = {});
    // The settings that make the agent run its relay with the receiver stand-in.
    static EnvVars relay_env();
    // SIGTERM, then SIGKILL; the exit code when it ended.
    std::optional<int> stop();
    pid_t pid() const { return agent_ ? agent_->pid() : -1; }
    bool running() { return agent_ && agent_->running(); }

    // The agent's log file and what it wrote to its standard output and error.
    std::string log() const;
    std::string output() const;
    std::size_t count(const std::string& fragment) const;
    // Waits until the log holds `fragment` at least `times` times.
    bool wait_log(const std::string& fragment, std::size_t times, std::chrono::milliseconds limit) const;

    // Page addresses the agent opened in the "browser", in order.
    std::vector<std::string> opened() const;
    // POSTs a pairing code to the settings page whose address the agent opened last,
    // with the page's secret in its header, as the page's own script does.
    PageAnswer pair_on_page(const std::string& code);

    // Number of sendMessage requests so far: a mark for reply().
    std::size_t sent() const { return telegram_.seen("sendMessage").size(); }
    // The first sendMessage to `chat` after the first `after` ones, waiting up to `limit`.
    std::optional<SeenRequest> reply(std::int64_t chat, std::size_t after,
                                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // A person writes to the bot; gives the bot's first answer in that chat.
    std::optional<SeenRequest> say(std::int64_t user, const std::string& text);
    // The service accepts the owner's pairing code and the owner sends it to the bot; gives
    // the bot's first answer.
    std::optional<SeenRequest> pair_in_chat(const std::string& code);
    // A person presses an inline button; gives the bot's first message in that chat.
    std::optional<SeenRequest> press(std::int64_t user, const std::string& data);
    // Button presses the bot answered so far (answerCallbackQuery requests).
    std::size_t answered_presses() const { return telegram_.seen("answerCallbackQuery").size(); }

private:
    BotMode mode_;
    TempDir dir_;
    FakeTelegram telegram_;
    FakeServer server_;
    ServicePassage passage_;
    std::unique_ptr<Child> agent_;
};

// The chat a message went to (0 when it names none), its text, and its reply markup (null when it had none).
std::int64_t chat_of(const SeenRequest& message);
std::string text_of(const SeenRequest& message);
// What a person reads: the text with HTML markup read the way Telegram reads it.
std::string visible_text(const SeenRequest& message);
// The text of an answer, or a note that none came: for readable test failures.
std::string said(const std::optional<SeenRequest>& message);
nlohmann::json markup_of(const SeenRequest& message);
// The button texts of a reply keyboard, row by row.
std::vector<std::vector<std::string>> keyboard_rows(const SeenRequest& message);

// Resident and private memory of a process in kilobytes, from /proc/PID/smaps_rollup.
struct Memory {
    long rss_kb = 0;
    long private_kb = 0;
};
std::optional<Memory> memory_of(pid_t pid);

}  // namespace lumar::testing
