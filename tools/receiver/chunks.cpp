/*
 * Turns a connection's byte stream into whole RTMP messages and turns messages back into bytes.
 * ChunkReader::next pulls bytes through the read_exact callback and keeps, per chunk stream id,
 * the header fields that later compressed headers inherit along with the partly received payload.
 * It returns only once some stream's payload is complete. chunk_message goes the other way,
 * writing one full header followed by one-byte continuation headers.
 */
#include "tools/receiver/chunks.hpp"

namespace lumar::tools {
namespace {

constexpr uint32_t EXTENDED = 0xFFFFFF;

// Appends the low n bytes of v, most significant first: v=0x012345 with n=3 appends 0x01, 0x23,
// 0x45.
void put_be(std::string& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Reads n bytes (1 to 4) as a big-endian number.
uint32_t ChunkReader::read_be(int n) {
    unsigned char b[4];
    read_exact_(reinterpret_cast<char*>(b), size_t(n));
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
}

void ChunkReader::set_chunk_size(uint32_t size) {
    if (size == 0 || size > MAX_MESSAGE) throw RtmpError("bad chunk size");
    chunk_size_ = size;
}

RtmpMessage ChunkReader::next() {
    while (true) {
        uint32_t first = read_be(1);
        uint32_t fmt = first >> 6;
        uint32_t csid = first & 0x3F;
        // Ids 0 and 1 select the longer basic-header forms. With form 0, a second byte of 10 gives
        // stream 74. With form 1, the third byte counts 256s, so bytes 10 and 1 give 64+10+256 =
        // 330.
        if (csid == 0)
            csid = 64 + read_be(1);
        else if (csid == 1) {
            uint32_t low = read_be(1);
            csid = 64 + low + 256 * read_be(1);
        }
        Stream& s = streams_[csid];
        // Chunks of different streams may interleave, but within one stream only continuation (fmt
        // 3) chunks may follow until the message is complete.
        if (s.received > 0 && fmt != 3) throw RtmpError("new chunk header inside a message");
        uint32_t field = 0;
        if (fmt <= 2) {
            field = read_be(3);
            if (fmt <= 1) {
                s.length = read_be(3);
                s.type = uint8_t(read_be(1));
            }
            if (fmt == 0) {
                unsigned char id[4];
                read_exact_(reinterpret_cast<char*>(id), 4);
                s.stream_id = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
            }
            // A 24-bit field equal to 0xFFFFFF means the real value follows in four bytes. The
            // flag is kept so that fmt 3 continuation chunks read those four bytes as well.
            s.extended = field == EXTENDED;
            if (s.extended) field = read_be(4);
        } else if (s.extended) {
            // Continuation chunks repeat the extended timestamp of their header.
            field = read_be(4);
        }
        // Timestamps apply once per message. fmt 0 sets an absolute time. fmt 1 and 2 add a new
        // delta and remember it. A fmt 3 chunk that starts a new message adds the remembered delta
        // again.
        if (s.received == 0) {
            if (fmt == 0) {
                s.timestamp = field;
                s.delta = 0;
            } else if (fmt <= 2) {
                s.delta = field;
                s.timestamp += field;
            } else {
                s.timestamp += s.delta;
            }
            if (s.length > MAX_MESSAGE) throw RtmpError("message too large");
            s.payload.assign(s.length, '\0');
        }
        // Each chunk carries at most chunk_size_ bytes. A 300-byte message at size 128 arrives as
        // 128, 128 and 44 bytes. A zero-length message completes at once.
        uint32_t take = std::min(chunk_size_, s.length - s.received);
        if (take > 0) read_exact_(s.payload.data() + s.received, take);
        s.received += take;
        if (s.received == s.length) {
            s.received = 0;
            RtmpMessage m{s.type, s.stream_id, s.timestamp, std::move(s.payload)};
            s.payload.clear();
            return m;
        }
    }
}

std::string chunk_message(const RtmpMessage& m, uint32_t csid, uint32_t chunk_size) {
    std::string out;
    // The timestamp goes into the 24-bit field only below 0xFFFFFF. At or above that, the field
    // holds the marker and the full value follows as four bytes, repeated after every continuation
    // header.
    bool extended = m.timestamp >= EXTENDED;
    out.reserve(m.payload.size() + 16 + (m.payload.size() / chunk_size + 1) * 5);
    // Only the one-byte basic header is written, which is why csid must lie in 2..63.
    out += char(csid & 0x3F);
    put_be(out, extended ? EXTENDED : m.timestamp, 3);
    put_be(out, uint32_t(m.payload.size()), 3);
    out += char(m.type);
    // The stream id is little-endian, matching how next() decodes it.
    for (int i = 0; i < 4; ++i) out += char((m.stream_id >> (8 * i)) & 0xFF);
    if (extended) put_be(out, m.timestamp, 4);
    size_t pos = 0;
    while (true) {
        size_t take = std::min<size_t>(chunk_size, m.payload.size() - pos);
        out.append(m.payload, pos, take);
        pos += take;
        if (pos >= m.payload.size()) break;
        out += char(0xC0 | (csid & 0x3F));
        if (extended) put_be(out, m.timestamp, 4);
    }
    return out;
}

}  // namespace lumar::tools
