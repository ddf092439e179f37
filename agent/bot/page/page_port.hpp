// What the settings page may ask of the bot, in one place: the page room's implementation
// of the context's page port, over the bot's `_from_page` entries. The page's threads.
#pragma once

#include "agent/app/ports.hpp"
#include "agent/bot/core/env.hpp"

namespace lumar::bot {

class PageBridge : public app::PagePort {
public:
    explicit PageBridge(Env& env) : env_(env) {}
    std::string pair_code(const std::string& code) override;
    std::string lock_recover(const std::string& code) override;
    std::string lock_reset() override;
    app::PageNote keys_put(const std::string& kind, const app::PageFields& fields) override;
    app::PageNote connect(const std::string& name) override;
    std::string hold(const std::string& name, bool stop) override;

private:
    Env& env_;
};

}  // namespace lumar::bot
