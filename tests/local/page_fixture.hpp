// A settings page served on a free loopback port for the tests, with agent functions that
// record their calls, a cpp-httplib client that posts the way the page's script does, and
// raw requests for what that client cannot send (no Host, two Host headers, odd methods).
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/local/settings_page.hpp"

namespace lumar::local::testing {

// What the agent functions were asked, in order ("pair_code:ABCD", "connect:youtube", ...).
class CallLog {
public:
    void add(std::string call);
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Every function present: each records its call and answers plainly.
PageContext recording_context(std::shared_ptr<CallLog> log, nlohmann::json status = nlohmann::json::object());

struct RawAnswer {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    bool has_header_starting(const std::string& prefix) const;
};

// The page's address split up.
struct Address {
    int port = 0;
    std::string secret;
};
Address parse_address(const std::string& url);

// Sends `request` as it stands to 127.0.0.1:port and reads the answer to the end.
RawAnswer raw_request(int port, const std::string& request);

class PageFixture {
public:
    explicit PageFixture(PageContext context, SettingsPageOptions options = {});
    SettingsPage& page() { return *page_; }
    const Address& address() const { return address_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(address_.port); }

    // GET path (with its query) through cpp-httplib.
    httplib::Result get(const std::string& target, const httplib::Headers& headers = {});
    // POST of a JSON body with the secret header, as the page's script sends it.
    httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {});
    httplib::Result post(const std::string& path, const nlohmann::json& body) { return post(path, body.dump()); }

private:
    std::unique_ptr<SettingsPage> page_;
    Address address_;
};

}  // namespace lumar::local::testing
