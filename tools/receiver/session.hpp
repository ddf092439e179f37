// One RTMP client connection: handshake, commands, publishing into the hub or reading
// from it. run() is the connection's own thread; a second thread writes its queue, so a
// slow reader never holds up the publisher. Owns its socket.
#pragma once

#include "tools/receiver/access.hpp"
#include "tools/receiver/chunks.hpp"
#include "tools/receiver/hub.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumar::tools {

class Session : public Peer, public std::enable_shared_from_this<Session> {
public:
    Session(Hub& hub, int fd, std::string remote_addr, uint32_t remote_ip);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void run();

    const std::string& id() const override { return id_; }
    ConnInfo info() const override;
    void send(std::shared_ptr<const std::string> chunks) override;
    void stream_ended() override;
    void replaced() override;

private:
    enum class State { IDLE, PUBLISH, READ };

    void handshake();
    void read_exact(char* buffer, size_t size);
    void send_all(std::string_view data);
    void write_loop();
    void leave();
    void handle(const RtmpMessage& m, ChunkReader& reader);
    void command(const RtmpMessage& m, std::string_view payload);
    // Checks a publish or play command and takes its path and query for this connection;
    // when it may not, answers with refused_code and ends the connection.
    PathAndQuery claim(State wanted, uint32_t stream_id, const std::string& name, const char* refused_code);
    // Back to idle, leaving the hub's path if it was on one.
    void unclaim();
    void on_publish(uint32_t stream_id, const std::string& name);
    void on_play(uint32_t stream_id, const std::string& name);
    bool publishing() const;
    void reply(uint8_t type, uint32_t stream_id, const std::string& payload, uint32_t csid);
    void status(uint32_t stream_id, const char* level, const char* code, const std::string& description);
    void control(uint8_t type, const std::string& payload);
    void set_read_timeout(int seconds);
    void debug(const std::string& line) const;

    Hub& hub_;
    const int fd_;
    const std::string id_;
    const std::string created_;
    const std::string remote_addr_;
    const uint32_t remote_ip_;

    std::atomic<uint64_t> bytes_in_{0};
    std::atomic<uint64_t> bytes_out_{0};

    mutable std::mutex state_mutex_;  // state_, path_, query_ for info()
    State state_ = State::IDLE;
    std::string path_;
    std::string query_;

    // Only the run() thread touches these.
    std::string app_;
    bool connected_ = false;
    uint32_t out_chunk_size_ = 128;
    uint32_t peer_window_ = 0;
    uint64_t acked_ = 0;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    size_t queued_bytes_ = 0;
    bool ending_ = false;  // close once the queue is sent
    bool stop_ = false;    // close now
    std::thread writer_;
};

// Binds and listens on the address; throws with the reason when it cannot.
int listen_rtmp(const ListenAddress& address);
// Accepts clients for ever, one Session thread each.
void serve_rtmp(int listen_fd, Hub& hub);

}  // namespace lumar::tools
