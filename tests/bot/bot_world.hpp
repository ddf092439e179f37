// The bot's handlers wired as at start-up, in one test process: a fake Telegram, an
// agent with its vault in a temporary home, the dispatcher with the whole handler
// table and the keyboard middleware. Updates go straight to the dispatcher.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "agent/app/context.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/bot/table.hpp"
#include "agent/telegram/dispatcher.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/harness.hpp"

namespace lumar::testing {

// Records what the bot says to the owner from other threads, and what it asks of the tray.
struct OwnerLineRecord : app::OwnerLinePort {
    std::vector<std::string> told;
    void tell(const std::string& text) override { told.push_back(text); }
};
struct TrayRecord : app::TrayPort {
    int refreshed = 0;
    std::vector<std::string> notices;
    void refresh() override { ++refreshed; }
    void notice(const std::string& text) override { notices.push_back(text); }
};

// One message the bot sent, as Telegram received it.
struct Sent {
    std::int64_t chat = 0;
    std::string text{};
    bool html = false;
    nlohmann::json markup{};
    // What a person sees: tags dropped, entities decoded.
    std::string visible() const;
    // The texts of the reply keyboard's buttons, row by row; empty without one.
    std::vector<std::vector<std::string>> keyboard() const;
};

struct BotWorld {
    static constexpr std::int64_t OWNER = 1001;
    static constexpr std::int64_t HELPER = 1002;
    static constexpr std::int64_t STRANGER = 1003;

    // `cloud`: the agent as the service's host runs it for a church.
    explicit BotWorld(bool own_bot = true, bool cloud = false);
    ~BotWorld();

    // Stores a pairing: agent key, owner (chat = user id), helpers.
    void pair(std::int64_t owner = OWNER, std::vector<std::int64_t> helpers = {HELPER});
    void set_meta(const std::string& key, const nlohmann::json& value);
    nlohmann::json meta(const std::string& key);
    // Binds platforms by storing their records and rebuilding the agent's clients.
    void bind(const std::vector<std::string>& platforms);

    // Hands one update to the dispatcher and waits until its handler ended.
    void send(std::int64_t user, const std::string& text, std::int64_t chat = 0);
    void press(std::int64_t user, const std::string& data, std::int64_t chat = 0);
    // The updates as the dispatcher gets them: a message with these fields (text, photo,
    // document...) and a button press; for tests that run several handlers at once.
    telegram::Update message(std::int64_t user, const nlohmann::json& fields, std::int64_t chat = 0);
    telegram::Update button(std::int64_t user, const std::string& data, std::int64_t chat = 0);
    void handle(telegram::Update update);

    // Messages sent so far (sendMessage), oldest first.
    std::vector<Sent> sent() const;

    FakeTelegram telegram;
    TempDir dir;
    Link link;
    app::AgentContext ctx;
    telegram::Dispatcher dispatcher;
    std::unique_ptr<bot::Env> env;
    std::unique_ptr<bot::Rooms> rooms;

private:
    telegram::Update numbered(nlohmann::json update);
    std::int64_t next_update_ = 1;
};

}  // namespace lumar::testing

namespace lumar::bot {
// The owner of the world's chat, as the bot's tests call him.
inline constexpr std::int64_t OWNER = testing::BotWorld::OWNER;
}  // namespace lumar::bot
