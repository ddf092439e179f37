/*
 * Runs each RTMP connection as a Session on two threads. run() does the handshake, then reads
 * messages through a ChunkReader and dispatches them via handle() and command(). write_loop()
 * drains a queue that send() fills from any thread, including the hub's fan-out. claim() and
 * unclaim() move the connection between idle, publish and read under state_mutex_ and register it
 * with the hub. leave() undoes the claim, detaches, lets the writer flush and joins it.
 * listen_rtmp and serve_rtmp accept connections and start a detached thread per Session.
 */
#include "tools/receiver/session.hpp"

#include "tools/receiver/access.hpp"
#include "tools/receiver/amf0.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>

namespace lumar::tools {
namespace {

// Size of C1, S1, S2 and C2; the version bytes C0 and S0 are one byte each.
constexpr size_t HANDSHAKE_SIZE = 1536;
// A client that says nothing for this long before publishing or reading, or a publisher
// that stops sending, is gone.
constexpr int READ_TIMEOUT_S = 10;
constexpr int WRITE_TIMEOUT_S = 10;
// A reader this far behind cannot catch up; it is dropped instead of eating memory.
constexpr size_t MAX_QUEUED = 64 * 1024 * 1024;
constexpr uint32_t WINDOW = 2500000;

// Formats 16 random bytes as a version-4 UUID by setting the version nibble to 4 and the variant
// bits to 10. The mutex guards the shared generator.
std::string random_id() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    unsigned char b[16];
    {
        std::lock_guard lock(m);
        for (auto& x : b) x = static_cast<unsigned char>(rng());
    }
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// Big-endian four bytes: be32(4096) gives 00 00 10 00.
std::string be32(uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }

uint32_t read_be32(const std::string& b) {
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
}

Amf status_object(const char* level, const char* code, const std::string& description) {
    return Amf::object({{"level", Amf::str(level)}, {"code", Amf::str(code)}, {"description", Amf::str(description)}});
}

// State value 1 is publish, 2 is read and anything else is idle.
const char* state_name(int s) { return s == 1 ? "publish" : s == 2 ? "read" : "idle"; }

}  // namespace

Session::Session(Hub& hub, int fd, std::string remote_addr, uint32_t remote_ip)
    : hub_(hub),
      fd_(fd),
      id_(random_id()),
      created_(now_rfc3339()),
      remote_addr_(std::move(remote_addr)),
      remote_ip_(remote_ip) {}

Session::~Session() { ::close(fd_); }

ConnInfo Session::info() const {
    std::lock_guard lock(state_mutex_);
    // The counters are atomics because the reading and writing threads update them while API
    // threads read them here.
    return ConnInfo{id_,   created_, remote_addr_,     state_name(int(state_)),
                    path_, query_,   bytes_in_.load(), bytes_out_.load()};
}

// The configured log level is checked on every call; only "debug" prints.
void Session::debug(const std::string& line) const {
    if (hub_.config().log_level == "debug") std::cerr << "rtmp " << id_.substr(0, 8) << ": " << line << "\n";
}

// With SO_RCVTIMEO set, recv fails after the given silence, and read_exact turns that into an
// error that ends the session. 0 turns the limit off.
void Session::set_read_timeout(int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Loops over short reads. Every byte counts toward bytes_in_, which feeds both the API counter and
// the acknowledgements in run().
void Session::read_exact(char* buffer, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n == 0) throw RtmpError("closed by peer");
        if (n < 0) {
            if (errno == EINTR) continue;
            throw RtmpError(std::string("read failed: ") + std::strerror(errno));
        }
        bytes_in_ += uint64_t(n);
        buffer += n;
        size -= size_t(n);
    }
}

// MSG_NOSIGNAL turns a closed peer into an error rather than a signal. The send timeout set in
// run() also makes a stuck send fail here.
void Session::send_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw RtmpError(std::string("write failed: ") + std::strerror(errno));
        }
        bytes_out_ += uint64_t(n);
        data.remove_prefix(size_t(n));
    }
}

// Called from the hub while it holds its lock, so this only queues. Once stop_ or ending_ is set,
// further data is dropped silently.
void Session::send(std::shared_ptr<const std::string> chunks) {
    std::lock_guard lock(queue_mutex_);
    if (stop_ || ending_) return;
    // With 63 MiB queued, a 2 MiB message would exceed the 64 MiB limit, so the reader is dropped
    // instead. The shutdown wakes both of its threads.
    if (queued_bytes_ + chunks->size() > MAX_QUEUED) {
        std::cerr << "rtmp " << id_ << ": reader too slow, dropped\n";
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        queue_cv_.notify_all();
        return;
    }
    queued_bytes_ += chunks->size();
    queue_.push_back(std::move(chunks));
    queue_cv_.notify_all();
}

// Runs on the writer thread. stop_ abandons whatever is queued, while ending_ first lets the queue
// drain.
void Session::write_loop() {
    while (true) {
        std::shared_ptr<const std::string> next;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [&] { return stop_ || ending_ || !queue_.empty(); });
            if (stop_) return;
            if (queue_.empty()) {
                // ending_ with nothing left: the reader has had everything.
                ::shutdown(fd_, SHUT_RDWR);
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
            // Decremented under the same lock as send()'s increment, so the limit check sees a
            // consistent total.
            queued_bytes_ -= next->size();
        }
        try {
            send_all(*next);
        } catch (const std::exception& e) {
            // After a failed write, the shutdown makes the reading thread's recv return, so run()
            // ends.
            debug(e.what());
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
    }
}

// Replies carry timestamp 0 and use out_chunk_size_, which connect raises only after queuing its
// set-chunk-size message.
void Session::reply(uint8_t type, uint32_t stream_id, const std::string& payload, uint32_t csid) {
    send(std::make_shared<const std::string>(chunk_message({type, stream_id, 0, payload}, csid, out_chunk_size_)));
}

// Protocol control messages go on message stream 0 and chunk stream 2.
void Session::control(uint8_t type, const std::string& payload) { reply(type, 0, payload, 2); }

// An onStatus command with transaction 0, a null command object and the status object, on chunk
// stream 5.
void Session::status(uint32_t stream_id, const char* level, const char* code, const std::string& description) {
    debug(std::string("status ") + code);
    reply(msg::COMMAND_AMF0, stream_id,
          amf_encode({Amf::str("onStatus"), Amf::num(0), Amf::null(), status_object(level, code, description)}), 5);
}

// Both messages are queued before ending_ is set, because send() drops anything after that. The
// writer then drains the queue and shuts the socket.
void Session::stream_ended() {
    control(msg::USER_CONTROL, std::string("\0\x01", 2) + be32(MEDIA_STREAM_ID));
    status(MEDIA_STREAM_ID, "status", "NetStream.Play.UnpublishNotify", "the publisher left");
    std::lock_guard lock(queue_mutex_);
    ending_ = true;
    queue_cv_.notify_all();
}

// Unlike stream_ended, nothing more is sent; the shutdown also ends the reading thread's recv.
void Session::replaced() {
    debug("another publisher took the path over");
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    queue_cv_.notify_all();
}

// Reads C0 and C1 together, 1537 bytes.
void Session::handshake() {
    char c0c1[1 + HANDSHAKE_SIZE];
    read_exact(c0c1, sizeof c0c1);
    if (c0c1[0] != 3) throw RtmpError("unsupported RTMP version");
    // Plain handshake: S1 carries zeros where a digest scheme would put its version,
    // which tells the client not to look for a digest; S2 echoes C1.
    std::string out(1 + 2 * HANDSHAKE_SIZE, '\0');
    out[0] = 3;
    std::mt19937 rng{std::random_device{}()};
    // Filling starts at index 9, leaving the eight bytes of S1 after the version byte zero.
    for (size_t i = 9; i < 1 + HANDSHAKE_SIZE; ++i) out[i] = char(rng());
    std::memcpy(out.data() + 1 + HANDSHAKE_SIZE, c0c1 + 1, HANDSHAKE_SIZE);
    send_all(out);
    char c2[HANDSHAKE_SIZE];
    // C2 is read but not checked.
    read_exact(c2, sizeof c2);
}

// self keeps the Session alive while this thread runs, and the hub's copy lets other threads reach
// it. The writer thread starts only after the handshake, which writes directly with send_all.
void Session::run() {
    auto self = shared_from_this();
    hub_.attach(self);
    timeval tv{WRITE_TIMEOUT_S, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // This limit covers the handshake and the idle time before publish or play; on_play lifts it.
    set_read_timeout(READ_TIMEOUT_S);
    try {
        handshake();
        writer_ = std::thread([self] { self->write_loop(); });
        ChunkReader reader([this](char* b, size_t n) { read_exact(b, n); });
        while (true) {
            RtmpMessage m = reader.next();
            handle(m, reader);
            // Once the peer has announced a window, the running total is reported each time it
            // grows by a window since the last report. With window 2500000 and nothing acked, a
            // message ending at 2,600,000 bytes sends 2600000 and sets acked_ to it.
            if (peer_window_ > 0 && bytes_in_ - acked_ >= peer_window_) {
                acked_ = bytes_in_;
                control(msg::ACK, be32(uint32_t(acked_)));
            }
        }
    } catch (const std::exception& e) {
        debug(std::string("ends: ") + e.what());
    }
    // Reached on every end: a peer close, a timeout, a refusal or a protocol error.
    leave();
}

// unclaim comes first so the hub stops queuing media to this session or ends its stream. Detaching
// removes the session from the API's list.
void Session::leave() {
    unclaim();
    hub_.detach(*this);
    {
        // Let what is queued (a refusal, say) go out first; the send time-out bounds it.
        std::lock_guard lock(queue_mutex_);
        ending_ = true;
        queue_cv_.notify_all();
    }
    // The writer is not joinable when the handshake failed before it started.
    if (writer_.joinable()) writer_.join();
    ::shutdown(fd_, SHUT_RDWR);
}

void Session::handle(const RtmpMessage& m, ChunkReader& reader) {
    switch (m.type) {
        case msg::SET_CHUNK_SIZE:
            if (m.payload.size() < 4) throw RtmpError("short set-chunk-size");
            // The top bit is masked off. set_chunk_size rejects 0 and anything above MAX_MESSAGE.
            reader.set_chunk_size(read_be32(m.payload) & 0x7FFFFFFF);
            break;
        case msg::ABORT:
            // Discards a partly received message on the named chunk stream.
            if (m.payload.size() >= 4) reader.abort(read_be32(m.payload));
            break;
        case msg::WINDOW_ACK_SIZE:
            // A window of 0 turns the acknowledgements in run() off.
            if (m.payload.size() >= 4) peer_window_ = read_be32(m.payload);
            break;
        case msg::COMMAND_AMF0:
            command(m, m.payload);
            break;
        case msg::COMMAND_AMF3:
            if (!m.payload.empty()) command(m, std::string_view(m.payload).substr(1));
            break;
        case msg::DATA_AMF0:
            // Media and data are taken only from a connection in the publish state.
            if (publishing()) hub_.media(path_, *this, m);
            break;
        case msg::DATA_AMF3:
            // AMF0 values behind a format byte: passed on as the AMF0 data they are.
            if (publishing() && !m.payload.empty())
                hub_.media(path_, *this, RtmpMessage{msg::DATA_AMF0, m.stream_id, m.timestamp, m.payload.substr(1)});
            break;
        case msg::AUDIO:
        case msg::VIDEO:
            if (publishing()) hub_.media(path_, *this, m);
            break;
        default:
            break;  // acknowledgements, user control, peer bandwidth
    }
}

bool Session::publishing() const {
    std::lock_guard lock(state_mutex_);
    return state_ == State::PUBLISH;
}

void Session::command(const RtmpMessage& m, std::string_view payload) {
    std::vector<Amf> v = amf_decode(payload);
    // A message whose first value is not a string is ignored.
    if (v.empty() || v[0].type != Amf::Type::STRING) return;
    const std::string& name = v[0].string;
    // The transaction number defaults to 0 when absent or not a number.
    double transaction = v.size() > 1 && v[1].type == Amf::Type::NUMBER ? v[1].number : 0;
    auto text_arg = [&](size_t i) { return v.size() > i && v[i].type == Amf::Type::STRING ? v[i].string : ""; };
    debug("command " + name);
    if (name == "connect") {
        if (v.size() > 2 && v[2].type == Amf::Type::OBJECT)
            if (const Amf* app = v[2].get("app"); app && app->type == Amf::Type::STRING) app_ = app->string;
        control(msg::WINDOW_ACK_SIZE, be32(WINDOW));
        control(msg::SET_PEER_BANDWIDTH, be32(WINDOW) + char(2));
        control(msg::SET_CHUNK_SIZE, be32(OUT_CHUNK_SIZE));
        // Set after queuing the set-chunk-size message, so that message goes out at the old size
        // and later replies at the new one.
        out_chunk_size_ = OUT_CHUNK_SIZE;
        connected_ = true;
        reply(msg::COMMAND_AMF0, 0,
              amf_encode({Amf::str("_result"), Amf::num(transaction),
                          Amf::object({{"fmsVer", Amf::str("LNX 9,0,124,2")}, {"capabilities", Amf::num(31)}}),
                          Amf::object({{"level", Amf::str("status")},
                                       {"code", Amf::str("NetConnection.Connect.Success")},
                                       {"description", Amf::str("Connection succeeded.")},
                                       {"objectEncoding", Amf::num(0)}})}),
              3);
    } else if (name == "createStream") {
        reply(msg::COMMAND_AMF0, 0,
              amf_encode({Amf::str("_result"), Amf::num(transaction), Amf::null(), Amf::num(MEDIA_STREAM_ID)}), 3);
    } else if (name == "releaseStream" || name == "FCPublish" || name == "FCUnpublish") {
        // A transaction of 0 asks for no reply.
        if (transaction > 0)
            reply(msg::COMMAND_AMF0, 0, amf_encode({Amf::str("_result"), Amf::num(transaction), Amf::null()}), 3);
    } else if (name == "getStreamLength") {
        reply(msg::COMMAND_AMF0, 0, amf_encode({Amf::str("_result"), Amf::num(transaction), Amf::null(), Amf::num(0)}),
              3);
    } else if (name == "publish") {
        // Uses the command's message stream id, or MEDIA_STREAM_ID when it is 0. The stream name
        // is argument 3, after the name, the transaction and the null object.
        on_publish(m.stream_id ? m.stream_id : MEDIA_STREAM_ID, text_arg(3));
    } else if (name == "play") {
        on_play(m.stream_id ? m.stream_id : MEDIA_STREAM_ID, text_arg(3));
    } else if (name == "deleteStream" || name == "closeStream") {
        unclaim();
    }
}

// Checks run in order: state, connect, path, permission. A refusal queues an error status and then
// throws, which ends the session through leave().
PathAndQuery Session::claim(State wanted, uint32_t stream_id, const std::string& name, const char* refused_code) {
    PathAndQuery where = stream_path(app_, name);
    Credentials who{query_value(where.query, "user"), query_value(where.query, "pass")};
    const char* action = wanted == State::PUBLISH ? "publish" : "read";
    const char* refusal = nullptr;
    // state_, path_ and query_ change under state_mutex_ because info() reads them from API
    // threads.
    std::unique_lock lock(state_mutex_);
    if (state_ != State::IDLE)
        refusal = "this connection already publishes or reads";
    else if (!connected_)
        refusal = "connect first";
    else if (!hub_.config().path(where.path))
        refusal = "no such path";
    else if (!allowed(hub_.config(), action, where.path, who, remote_ip_))
        refusal = "authentication failed";
    if (refusal) {
        lock.unlock();
        status(stream_id, "error", refused_code, refusal);
        throw RtmpError(std::string(action) + " refused: " + refusal);
    }
    // Set before the hub sees this connection, so that media that follows at once is taken.
    state_ = wanted;
    path_ = where.path;
    query_ = where.query;
    return where;
}

// Reads and resets the state under the lock, then calls the hub outside it. The hub's identity
// checks make this harmless when the session was already replaced.
void Session::unclaim() {
    State state;
    std::string path;
    {
        std::lock_guard lock(state_mutex_);
        state = state_;
        path = path_;
        state_ = State::IDLE;
    }
    if (state == State::PUBLISH) hub_.unpublish(path, *this);
    if (state == State::READ) hub_.stop_playing(path, *this);
}

// claim runs before hub.publish, and any earlier publisher of the path is replaced.
void Session::on_publish(uint32_t stream_id, const std::string& name) {
    PathAndQuery where = claim(State::PUBLISH, stream_id, name, "NetStream.Publish.BadName");
    hub_.publish(where.path, shared_from_this());
    status(stream_id, "status", "NetStream.Publish.Start", "publishing");
}

void Session::on_play(uint32_t stream_id, const std::string& name) {
    PathAndQuery where = claim(State::READ, stream_id, name, "NetStream.Play.Failed");
    // A reader may stay silent for as long as it reads.
    set_read_timeout(0);
    // greet runs inside the hub's lock, so these replies are queued ahead of the cached headers.
    bool playing = hub_.play(where.path, shared_from_this(), [&] {
        control(msg::USER_CONTROL, std::string("\0\0", 2) + be32(MEDIA_STREAM_ID));
        status(MEDIA_STREAM_ID, "status", "NetStream.Play.Reset", "reset");
        status(MEDIA_STREAM_ID, "status", "NetStream.Play.Start", "playing");
        reply(msg::DATA_AMF0, MEDIA_STREAM_ID,
              amf_encode({Amf::str("|RtmpSampleAccess"), Amf::flag(true), Amf::flag(true)}), 4);
    });
    // unclaim returns the session to idle before the error status; the throw then closes the
    // connection.
    if (!playing) {
        unclaim();
        status(stream_id, "error", "NetStream.Play.StreamNotFound", "no stream is published on this path");
        throw RtmpError("play refused: no publisher");
    }
}

int listen_rtmp(const ListenAddress& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw RtmpError(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    // SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.port);
    // The host came through parse_ipv4 when the configuration was read, and the defaults are valid
    // IPv4 text.
    sa.sin_addr.s_addr = htonl(*parse_ipv4(address.host));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        // errno is captured before close can change it.
        std::string why = std::strerror(errno);
        ::close(fd);
        throw RtmpError("cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " + why);
    }
    return fd;
}

void serve_rtmp(int listen_fd, Hub& hub) {
    while (true) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Transient accept failures are retried. Running out of descriptors waits 100 ms so
            // the loop does not spin.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            std::cerr << "rtmp: accept failed: " << std::strerror(errno) << "\n";
            return;
        }
        int one = 1;
        // TCP_NODELAY sends small control replies and chunks without waiting to coalesce them.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        std::string remote = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
        // The remote IP is kept in host order for the Cidr checks in claim.
        auto session = std::make_shared<Session>(hub, fd, remote, ntohl(peer.sin_addr.s_addr));
        // Detached: the Session lives as long as this thread, its writer or the hub holds a
        // shared_ptr to it.
        std::thread([session] { session->run(); }).detach();
    }
}

}  // namespace lumar::tools
