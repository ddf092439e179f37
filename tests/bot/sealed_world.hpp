// A shared-mode bot world paired with the fake service server, whose sealed-input desk
// plays the service's pages; the values of VK's page are recorded instead of applied.
// Driven from the test thread.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/base/files.hpp"
#include "agent/bot/core/env.hpp"
#include "agent/secrets/fernet.hpp"
#include "tests/bot/bot_world.hpp"
#include "tests/support/fake_server.hpp"

namespace lumar::testing {

// A shared-mode bot paired with the fake server, whose seal desk plays the page.
struct Sealed : BotWorld {
    Sealed() : BotWorld(false) {
        ctx.server_url = server.base();
        ctx.http = server.client();
        pair();
        ctx.set_server(std::make_shared<server::ServerClient>(server.base(), "ak-test", server::SERVER_TIMEOUT,
                                                              server.client()));
        server.seal().set_hold(std::chrono::milliseconds(100));
        // The check-in's people revision makes the agent read the church's people.
        server.always("GET /api/agent/people", [](const Recorded&) {
            return Answer::json(200, {{"rev", 1}, {"owner", OWNER}, {"helpers", {HELPER}},
                                               {"names", nlohmann::json::object()}, {"chats", nlohmann::json::array()}});
        });
        env->seal_appliers["vk_key"] = [this](bot::Env&, bot::SealValues values) -> awaitable<void> {
            applied.push_back(std::move(values));
            co_return;
        };
    }

    // Lets the event loop run (the poll, background jobs) until `done` or the limit.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return link.run_until(done, limit);
    }

    std::string everything_said() const {
        std::string all;
        for (const auto& s : sent()) all += s.text + "\n" + s.markup.dump() + "\n";
        return all;
    }

    // Whether any message the bot sent holds `text`.
    bool said(const std::string& text) const {
        for (const auto& s : sent())
            if (s.text.find(text) != std::string::npos) return true;
        return false;
    }

    // The vault as it stands on disk, opened with the computer's key.
    std::string vault_on_disk() {
        return secrets::Fernet(*files::read(ctx.home / "key")).decrypt(*files::read(ctx.home / "vault.enc"));
    }

    // The phone presses the button of the last lock page the bot opened.
    std::string phone_presses() {
        auto page = server.seal().last_input("lock_key");
        if (!page) throw std::runtime_error("no lock page was opened");
        return server.seal().press_lock(page->code);
    }

    FakeServer server{"ak-test"};
    std::vector<bot::SealValues> applied;
};

}  // namespace lumar::testing
