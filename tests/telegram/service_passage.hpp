// What the service's server does with bot traffic, apart from the server that carries
// it: the Telegram relay ("/tgapi": an own bot's requests passed on unchanged once the
// agent key is known) and the shared-bot gateway ("/gw": the virtual key swapped for
// the shared bot's real one), both in front of a fake Telegram on loopback. The plain
// HTTP fake service and the HTTPS fake server both serve it. Any thread.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>

#include "tests/telegram/fake_telegram.hpp"

namespace lumar::testing {

class ServicePassage {
public:
    // `known` tells whether the service knows an agent key; read on every request.
    ServicePassage(FakeTelegram& telegram, std::function<bool(const std::string&)> known);

    // Serves a request under "/tgapi/" or "/gw/"; false (nothing answered) for any other path.
    bool serve(const httplib::Request& req, httplib::Response& res);

    // Answer headers of the gateway; empty ones are left out.
    void set_headers(std::string people_rev, std::string latest, std::string routes_rev);
    // The next `count` gateway requests answer 429 in Telegram's JSON.
    void flood(int count, int seconds);
    // The service itself is broken: a 502 page for everything.
    void set_broken(bool broken);
    int relay_calls() const;
    int gateway_calls() const;

private:
    void relay(const httplib::Request& req, httplib::Response& res, const std::string& path);
    void gateway(const httplib::Request& req, httplib::Response& res, std::string path);
    void forward(const httplib::Request& req, httplib::Response& res, const std::string& path);
    bool known(const httplib::Request& req) const;

    FakeTelegram& telegram_;
    std::function<bool(const std::string&)> known_;
    mutable std::mutex mutex_;
    std::string people_rev_, latest_, routes_rev_;
    int flood_count_ = 0;
    int flood_seconds_ = 0;
    bool broken_ = false;
    int relay_calls_ = 0;
    int gateway_calls_ = 0;
};

}  // namespace lumar::testing
