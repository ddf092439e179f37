// The service's Telegram relay and shared-bot gateway on a plain HTTP loopback port of
// their own, in front of a fake Telegram, with the agent keys the service knows. Any
// thread.
#pragma once

#include <httplib.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/telegram/fake_telegram.hpp"
#include "tests/telegram/service_passage.hpp"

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
    void set_headers(std::string people_rev, std::string latest, std::string routes_rev) {
        passage_.set_headers(std::move(people_rev), std::move(latest), std::move(routes_rev));
    }
    // The next `count` gateway requests answer 429 in Telegram's JSON.
    void flood(int count, int seconds) { passage_.flood(count, seconds); }
    // The service itself is broken: a 502 page for everything.
    void set_broken(bool broken) { passage_.set_broken(broken); }
    int relay_calls() const { return passage_.relay_calls(); }
    int gateway_calls() const { return passage_.gateway_calls(); }

private:
    bool knows(const std::string& key) const;

    mutable std::mutex mutex_;
    std::set<std::string> keys_;
    ServicePassage passage_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace lumar::testing
