/*
 * Keeps the receiver's live state behind one mutex: all connections, and for each configured path
 * its publisher, readers and last metadata and codec headers. The publisher's session hands each
 * message to media(), which updates that cache and fans a single chunk encoding out to every
 * reader. play() first replays the cached headers to a new reader. Peer callbacks that can close
 * connections (stream_ended, replaced) run after the lock is released, on the readers that
 * end_stream hands back.
 */
#include "tools/receiver/hub.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace lumar::tools {
namespace {

// The AMF0 string "@setDataFrame", as encoders send it before the metadata they mean
// for the stream's readers.
const std::string SET_DATA_FRAME = std::string("\x02\x00\x0D", 3) + "@setDataFrame";

// These are compared with the low four bits of a video payload's first byte and the high four bits
// of an audio payload's first byte.
constexpr uint8_t CODEC_AVC = 7;
constexpr uint8_t CODEC_AAC = 10;

bool is_metadata(const RtmpMessage& m) {
    static const std::string PREFIX = std::string("\x02\x00\x0A", 3) + "onMetaData";
    return m.type == msg::DATA_AMF0 && m.payload.compare(0, PREFIX.size(), PREFIX) == 0;
}

// A video header needs codec bits 7 and a second byte of 0; such a message is cached and replayed
// to late readers.
bool is_video_header(const RtmpMessage& m) {
    return m.type == msg::VIDEO && m.payload.size() >= 2 && (m.payload[0] & 0x0F) == CODEC_AVC && m.payload[1] == 0;
}

bool is_audio_header(const RtmpMessage& m) {
    return m.type == msg::AUDIO && m.payload.size() >= 2 && ((uint8_t(m.payload[0]) >> 4) == CODEC_AAC) &&
           m.payload[1] == 0;
}

// A frame-type nibble of 1 marks a key frame. For AVC the second byte must also be 1, so a
// sequence header (0) does not count. Other video codecs count on the frame type alone.
bool is_key_frame(const RtmpMessage& m) {
    if (m.type != msg::VIDEO || m.payload.empty() || (uint8_t(m.payload[0]) >> 4) != 1) return false;
    bool avc = (m.payload[0] & 0x0F) == CODEC_AVC;
    return !avc || (m.payload.size() >= 2 && m.payload[1] == 1);
}

// Re-stamps the message with MEDIA_STREAM_ID and the given timestamp and chunks it once. Video
// goes on chunk stream 7, audio on 6, anything else on 4. The shared string is then queued to many
// readers.
std::shared_ptr<const std::string> encode_for_readers(const RtmpMessage& m, uint32_t timestamp) {
    uint32_t csid = m.type == msg::VIDEO ? 7 : m.type == msg::AUDIO ? 6 : 4;
    RtmpMessage out{m.type, MEDIA_STREAM_ID, timestamp, m.payload};
    return std::make_shared<const std::string>(chunk_message(out, csid, OUT_CHUNK_SIZE));
}

}  // namespace

std::string now_rfc3339() {
    auto now = std::chrono::system_clock::now();
    auto since = now.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    long nanos = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    std::time_t t = std::time_t(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
    return buf;
}

Hub::Hub(ReceiverConfig config) : config_(std::move(config)) {
    // Every configured path gets an entry here, and the paths_.at() calls in publish, unpublish,
    // play and media rely on it. at() throws for an unknown name; Session::claim checks the name
    // against the configuration first.
    for (const auto& p : config_.paths) paths_[p.name].config = p;
}

void Hub::attach(std::shared_ptr<Peer> peer) {
    std::lock_guard lock(mutex_);
    peers_.push_back(std::move(peer));
}

void Hub::detach(const Peer& peer) {
    std::lock_guard lock(mutex_);
    std::erase_if(peers_, [&](const auto& p) { return p.get() == &peer; });
}

// Copies the list under the lock and asks each peer for its info outside it, so no peer's own lock
// is taken while the hub's lock is held.
std::vector<ConnInfo> Hub::connections() const {
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard lock(mutex_);
        peers = peers_;
    }
    std::vector<ConnInfo> out;
    for (const auto& p : peers) out.push_back(p->info());
    return out;
}

// Resets every per-stream field but keeps the path's config. Readers are swapped out so that they
// can be notified without the lock.
std::vector<Hub::Reader> Hub::end_stream(Path& p) {
    p.publisher.reset();
    p.ready_time.clear();
    p.metadata = p.video_header = p.audio_header = Cached{};
    p.has_video = false;
    p.last_timestamp = 0;
    std::vector<Reader> readers;
    readers.swap(p.readers);
    return readers;
}

void Hub::publish(const std::string& path, std::shared_ptr<Peer> peer) {
    std::shared_ptr<Peer> old;
    std::vector<Reader> readers;
    {
        std::lock_guard lock(mutex_);
        Path& p = paths_.at(path);
        old = p.publisher;
        readers = end_stream(p);
        p.publisher = std::move(peer);
        p.ready_time = now_rfc3339();
    }
    // Readers are told after unlocking, and the old publisher is closed last.
    for (auto& r : readers) r.peer->stream_ended();
    if (old) old->replaced();
}

void Hub::unpublish(const std::string& path, const Peer& peer) {
    std::vector<Reader> readers;
    {
        std::lock_guard lock(mutex_);
        Path& p = paths_.at(path);
        // A replaced publisher that leaves later must not end the stream of the one that replaced
        // it, hence the identity check.
        if (p.publisher.get() != &peer) return;
        readers = end_stream(p);
    }
    for (auto& r : readers) r.peer->stream_ended();
}

// The whole call holds the lock, so no media() message can be queued between the greeting, the
// cached headers and the first live message.
bool Hub::play(const std::string& path, std::shared_ptr<Peer> peer, const std::function<void()>& greet) {
    std::lock_guard lock(mutex_);
    Path& p = paths_.at(path);
    if (!p.publisher) return false;
    greet();
    // Cached headers are replayed in the order metadata, video, audio. They are stamped with the
    // path's last audio/video timestamp so the reader's timeline starts near the live media.
    for (const Cached* c : {&p.metadata, &p.video_header, &p.audio_header})
        if (c->present) peer->send(encode_for_readers(c->message, p.last_timestamp));
    p.readers.push_back(Reader{std::move(peer)});
    return true;
}

void Hub::stop_playing(const std::string& path, const Peer& peer) {
    std::lock_guard lock(mutex_);
    std::erase_if(paths_.at(path).readers, [&](const Reader& r) { return r.peer.get() == &peer; });
}

void Hub::media(const std::string& path, const Peer& from, const RtmpMessage& m) {
    // Strips the prefix and recurses, so the cache and the readers see a plain metadata message.
    // Only the recursive call takes the lock.
    if (m.type == msg::DATA_AMF0 && m.payload.starts_with(SET_DATA_FRAME)) {
        RtmpMessage data = m;
        data.payload.erase(0, SET_DATA_FRAME.size());
        media(path, from, data);
        return;
    }
    std::lock_guard lock(mutex_);
    Path& p = paths_.at(path);
    // Media from a connection that is no longer the publisher, such as a replaced one still
    // sending, is dropped.
    if (p.publisher.get() != &from) return;
    bool header = false;
    if (is_metadata(m)) {
        p.metadata = Cached{m, true};
        header = true;
    } else if (is_video_header(m)) {
        p.video_header = Cached{m, true};
        header = true;
    } else if (is_audio_header(m)) {
        p.audio_header = Cached{m, true};
        header = true;
    }
    // has_video stays set for the life of the stream and is cleared only by end_stream.
    if (m.type == msg::VIDEO) p.has_video = true;
    if (m.type == msg::VIDEO || m.type == msg::AUDIO) p.last_timestamp = m.timestamp;
    bool key = is_key_frame(m);
    std::shared_ptr<const std::string> chunks;
    // Headers reach readers even while they wait for a key frame, so that the key frame that
    // follows can be decoded.
    for (auto& r : p.readers) {
        if (r.waiting_for_key && !header) {
            // A reader starts at a key frame so that its first picture decodes; an
            // audio-only stream has no key frames and starts at once.
            if (key)
                r.waiting_for_key = false;
            else if (m.type == msg::AUDIO && !p.has_video)
                r.waiting_for_key = false;
            else
                continue;
        }
        // Encoding is lazy: if every reader is still waiting, nothing is encoded.
        if (!chunks) chunks = encode_for_readers(m, m.timestamp);
        r.peer->send(chunks);
    }
}

// bytes_in is the publisher's connection total and bytes_out the sum over current readers. Tracks
// are reported only from cached headers.
PathInfo Hub::describe(const Path& p) const {
    PathInfo info;
    info.name = p.config.name;
    info.ready = bool(p.publisher);
    info.ready_time = p.ready_time;
    if (p.publisher) {
        ConnInfo source = p.publisher->info();
        info.source_id = source.id;
        info.bytes_in = source.bytes_in;
    }
    for (const auto& r : p.readers) {
        ConnInfo c = r.peer->info();
        info.reader_ids.push_back(c.id);
        info.bytes_out += c.bytes_out;
    }
    if (p.video_header.present) info.tracks.push_back("H264");
    if (p.audio_header.present) info.tracks.push_back("MPEG-4 Audio");
    return info;
}

std::optional<PathInfo> Hub::path(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(name);
    if (it == paths_.end()) return std::nullopt;
    return describe(it->second);
}

std::vector<PathInfo> Hub::paths() const {
    std::lock_guard lock(mutex_);
    std::vector<PathInfo> out;
    // Paths are listed in configuration order, relying on every configured path having an entry in
    // paths_.
    for (const auto& pc : config_.paths) out.push_back(describe(paths_.at(pc.name)));
    return out;
}

std::optional<PathConfig> Hub::path_config(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(name);
    if (it == paths_.end()) return std::nullopt;
    return it->second.config;
}

// Changes only the path's copy in paths_, which path_config() returns. config_ and config().path()
// keep the value that was loaded.
bool Hub::set_record(const std::string& name, bool record) {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(name);
    if (it == paths_.end()) return false;
    it->second.config.record = record;
    return true;
}

}  // namespace lumar::tools
