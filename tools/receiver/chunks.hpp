// RTMP chunk streams: splits the incoming byte stream into whole messages (any chunk
// size, all four header forms, extended timestamps) and cuts outgoing messages into chunks.
// One ChunkReader per connection, used by that connection's reading thread only.
#pragma once

#include "agent/base/errors.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace lumar::tools {

class RtmpError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "RtmpError"; }
};

namespace msg {
constexpr uint8_t SET_CHUNK_SIZE = 1;
constexpr uint8_t ABORT = 2;
constexpr uint8_t ACK = 3;
constexpr uint8_t USER_CONTROL = 4;
constexpr uint8_t WINDOW_ACK_SIZE = 5;
constexpr uint8_t SET_PEER_BANDWIDTH = 6;
constexpr uint8_t AUDIO = 8;
constexpr uint8_t VIDEO = 9;
constexpr uint8_t DATA_AMF3 = 15;
constexpr uint8_t COMMAND_AMF3 = 17;
constexpr uint8_t DATA_AMF0 = 18;
constexpr uint8_t COMMAND_AMF0 = 20;
}  // namespace msg

struct RtmpMessage {
    uint8_t type = 0;
    uint32_t stream_id = 0;
    uint32_t timestamp = 0;
    std::string payload;
};

// Largest message and chunk accepted from a peer; a bigger announced length is an attack
// or garbage, and refusing it keeps one connection from taking the memory of all.
constexpr uint32_t MAX_MESSAGE = 8 * 1024 * 1024;

class ChunkReader {
public:
    // read_exact fills the buffer completely or throws.
    explicit ChunkReader(std::function<void(char*, size_t)> read_exact) : read_exact_(std::move(read_exact)) {}
    RtmpMessage next();
    void set_chunk_size(uint32_t size);
    void abort(uint32_t csid) { streams_[csid].received = 0; }

private:
    struct Stream {
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        uint8_t type = 0;
        uint32_t stream_id = 0;
        bool extended = false;
        uint32_t received = 0;
        std::string payload;
    };
    uint32_t read_be(int n);

    std::function<void(char*, size_t)> read_exact_;
    std::map<uint32_t, Stream> streams_;
    uint32_t chunk_size_ = 128;
};

// The message as chunks on chunk stream csid (2..63), the first with a full header.
std::string chunk_message(const RtmpMessage& m, uint32_t csid, uint32_t chunk_size);

}  // namespace lumar::tools
