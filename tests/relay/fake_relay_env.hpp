// Test environment for the relay: a fake receiver API, stand-in ffmpeg and receiver
// scripts that log their arguments, a fake clock and a temporary relay folder.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "agent/relay/relay_manager.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::relay::test {

class FakeApi final : public ReceiverApi {
public:
    std::optional<nlohmann::json> get(const std::string& path) override;
    void patch(const std::string& path, const nlohmann::json& body) override;

    void set_live(bool ready, const std::string& ready_time = "t1", std::optional<double> inbound = std::nullopt);
    void set_conns(const nlohmann::json& items);
    std::vector<nlohmann::json> patches() const;
    // How many times the liveness of the path was asked.
    int path_gets() const;
    void fail_patches(bool fail);

private:
    mutable std::mutex mutex_;
    nlohmann::json path_ = {{"ready", false}};
    nlohmann::json conns_ = {{"items", nlohmann::json::array()}};
    std::vector<nlohmann::json> patches_;
    bool fail_ = false;
    int path_gets_ = 0;
};

// One start of a stand-in program: its pid and arguments (without argv[0]).
struct Call {
    int pid = 0;
    std::vector<std::string> args;
    std::string last() const { return args.empty() ? "" : args.back(); }
    bool has(const std::string& arg) const;
};

class RelayTest : public ::testing::Test {
protected:
    RelayTest();
    ~RelayTest() override;

    std::shared_ptr<RelayManager> make(std::optional<Ingest> ingest = std::nullopt);
    // Every ffmpeg start so far, in order; pushers only (no recorder, no encoder check).
    std::vector<Call> ffmpeg_calls() const;
    std::vector<Call> pusher_calls() const;
    std::vector<Call> pusher_calls(const std::string& name) const;
    std::vector<Call> recorder_calls() const;
    std::vector<Call> receiver_calls() const;
    // Waits until `n` pusher starts were logged.
    bool wait_pushers(std::size_t n) const;
    void advance(double seconds) { clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds))); }
    double wall_now() const;
    // Kills a process and waits until the process layer has reaped it.
    static void kill_and_wait(int pid);
    static bool pid_alive(int pid);
    void write_file(const std::string& name, const std::string& text) const;

    lumar::testing::TempDir tmp;
    std::filesystem::path home;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
    LocalLogins logins{.read_user = "relay", .read_pass = "read-pass", .api_user = "agent", .api_pass = "api-pass"};
    std::filesystem::path ffmpeg;
    std::filesystem::path mediamtx;
    std::atomic<std::uint64_t> free_bytes{1ULL << 40};
    std::vector<std::shared_ptr<RelayManager>> made;
};

}  // namespace lumar::relay::test
