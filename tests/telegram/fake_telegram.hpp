// A fake Telegram Bot API on a loopback port for one bot: a queue of updates served by
// getUpdates long polls, a record of every request, files for getFile and downloads,
// and Telegram's refusals. Any thread; serves from its own threads until destroyed.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumar::testing {

struct FilePart {
    std::string filename{};
    std::string content_type{};
    std::string data{};
};

struct SeenRequest {
    std::string method{};
    std::string http_method{};
    nlohmann::json fields = nlohmann::json::object();
    std::map<std::string, FilePart> files{};
    std::string content_type{};
    bool agent_key = false;
    std::chrono::steady_clock::time_point at{};  // when the request arrived
};

// A request Telegram turned down (other than for a wrong bot key), with its reason.
struct Refused {
    std::string method{};
    std::string description{};
    nlohmann::json fields{};
};

class FakeTelegram {
public:
    static constexpr std::int64_t BOT_ID = 7001;
    static constexpr const char* BOT_NAME = "church_test_bot";

    explicit FakeTelegram(std::string token = "7001:AAH-fake-telegram-key-0123456789abcdefXYZ");
    ~FakeTelegram();
    FakeTelegram(const FakeTelegram&) = delete;
    FakeTelegram& operator=(const FakeTelegram&) = delete;

    // "http://127.0.0.1:{port}", the Bot API base.
    std::string base() const;
    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // Queues an update (its update_id is assigned) and wakes a waiting long poll.
    std::int64_t push_update(nlohmann::json update);
    std::int64_t push_message(std::int64_t chat, std::int64_t user, const std::string& text);
    std::int64_t push_callback(std::int64_t chat, std::int64_t user, const std::string& data,
                               std::int64_t message_id = 1);
    // When that update was queued; nullopt for an unknown id.
    std::optional<std::chrono::steady_clock::time_point> pushed_at(std::int64_t update_id) const;
    // Long polls waiting now answer at once (with whatever is queued).
    void release_polls();
    // Updates not yet confirmed by a higher offset.
    std::size_t pending() const;

    // A file that getFile and the download serve; returns its file_id.
    std::string add_file(std::string bytes);

    // The next polls fail: with an HTML error page of that status, by closing the
    // connection before the body, or by saying nothing for `hold`.
    void fail_polls(int count, int status = 502);
    void drop_polls(int count);
    void stall_polls(int count, std::chrono::milliseconds hold);
    // The next `count` messages and photos are taken and carried out, but answered only
    // after `hold`, as a slow Telegram does.
    void stall_sends(int count, std::chrono::milliseconds hold);
    // The next `count` requests of any method answer 429 with that retry_after.
    void flood(int count, int seconds);

    // Messages with buttons to this chat are refused, as a group's gateway may do.
    void refuse_buttons(std::int64_t chat);

    std::vector<SeenRequest> seen() const;
    std::vector<SeenRequest> seen(const std::string& method) const;
    // Waits until that many requests of the method arrived.
    bool wait_seen(const std::string& method, std::size_t count, std::chrono::milliseconds limit) const;
    int polls() const;
    // Every request of a method other than getUpdates that Telegram refused.
    std::vector<Refused> refused() const;
    // Highest offset any getUpdates carried.
    std::int64_t confirmed() const;
    // True when any request carried the agent key header.
    bool saw_agent_key() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res, const std::string& token,
                const std::string& method);
    nlohmann::json answer(const std::string& method, const nlohmann::json& fields, const SeenRequest& seen,
                          int* status);
    nlohmann::json get_updates(const nlohmann::json& fields, httplib::Response& res, bool* handled);
    void download(const httplib::Request& req, httplib::Response& res);

    std::string token_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<nlohmann::json> updates_;
    std::int64_t next_update_ = 100;
    std::int64_t confirmed_ = 0;
    std::int64_t next_message_ = 500;
    std::map<std::string, std::string> files_;
    std::vector<SeenRequest> seen_;
    std::vector<Refused> refused_;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> pushed_;
    int released_ = 0;
    int polls_ = 0;
    int fail_count_ = 0;
    int fail_status_ = 502;
    int drop_count_ = 0;
    int stall_count_ = 0;
    std::chrono::milliseconds stall_hold_{0};
    int flood_count_ = 0;
    int stall_sends_ = 0;
    std::chrono::milliseconds stall_sends_hold_{0};
    int flood_seconds_ = 0;
    bool saw_agent_key_ = false;
    std::set<std::int64_t> no_buttons_;
};

// Telegram's JSON for an error.
nlohmann::json telegram_error(int code, const std::string& description);

}  // namespace lumar::testing
