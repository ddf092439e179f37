// The service's Telegram relay ("/tgapi": the own bot's requests passed on unchanged
// once the agent key is known) and shared-bot gateway ("/gw": the virtual key swapped
// for the shared bot's), in front of a fake Telegram on loopback. Any thread.
#pragma once

#include <httplib.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/telegram/fake_telegram.hpp"

namespace lumar::testing {

class FakeService {
public:
    explicit FakeService(FakeTelegram& telegram);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:{port}", the service's server address.
    std::string server() const;

    void know_key(const std::string& key);
    void forget_keys();
    // Answer headers of the gateway; empty ones are left out.
    void set_headers(std::string people_rev, std::string latest, std::string routes_rev);
    // The next `count` gateway requests answer 429 in Telegram's JSON.
    void flood(int count, int seconds);
    // The service itself is broken: a 502 page for everything.
    void set_broken(bool broken);
    int relay_calls() const;
    int gateway_calls() const;

private:
    void relay(const httplib::Request& req, httplib::Response& res);
    void gateway(const httplib::Request& req, httplib::Response& res);
    void forward(const httplib::Request& req, httplib::Response& res, const std::string& path);
    bool known(const httplib::Request& req) const;

    FakeTelegram& telegram_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::set<std::string> keys_;
    std::string people_rev_, latest_, routes_rev_;
    int flood_count_ = 0;
    int flood_seconds_ = 0;
    bool broken_ = false;
    int relay_calls_ = 0;
    int gateway_calls_ = 0;
};

}  // namespace lumar::testing
