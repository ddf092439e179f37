// The stand-in's hub with recording peers in place of connections: who publishes, what
// the readers get, and what an encoder that reconnects finds.
#include "tools/receiver/hub.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace lumar::tools {
namespace {

class FakePeer final : public Peer {
public:
    explicit FakePeer(std::string id) : id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    ConnInfo info() const override { return ConnInfo{.id = id_}; }
    void send(std::shared_ptr<const std::string> chunks) override {
        std::lock_guard lock(mutex_);
        got_.push_back(*chunks);
    }
    void stream_ended() override { ended = true; }
    void replaced() override { was_replaced = true; }
    std::vector<std::string> got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }

    bool ended = false;
    bool was_replaced = false;

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::vector<std::string> got_;
};

ReceiverConfig one_path() {
    ReceiverConfig c;
    c.paths.push_back(PathConfig{.name = "live"});
    return c;
}

// What a reader receives for a message of the path's publisher.
std::string as_read(uint8_t type, uint32_t timestamp, const std::string& payload, uint32_t csid) {
    return chunk_message(RtmpMessage{type, MEDIA_STREAM_ID, timestamp, payload}, csid, OUT_CHUNK_SIZE);
}

const std::string KEY_FRAME = std::string("\x17\x01\x00\x00\x00", 5) + "frame";

TEST(ReceiverHub, AReconnectingEncoderTakesThePathOver) {
    Hub hub(one_path());
    auto first = std::make_shared<FakePeer>("first");
    auto reader = std::make_shared<FakePeer>("reader");
    hub.publish("live", first);
    std::string first_ready = hub.path("live")->ready_time;
    ASSERT_TRUE(hub.play("live", reader, [] {}));
    hub.media("live", *first, RtmpMessage{msg::VIDEO, 1, 40, KEY_FRAME});
    EXPECT_EQ(reader->got().size(), 1u);

    // OBS reconnects while its old connection still looks alive.
    auto second = std::make_shared<FakePeer>("second");
    hub.publish("live", second);
    EXPECT_TRUE(first->was_replaced);
    EXPECT_TRUE(reader->ended) << "the readers of the old stream are ended";
    auto path = hub.path("live");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ready);
    EXPECT_EQ(path->source_id, "second");
    EXPECT_NE(path->ready_time, first_ready) << "a new publication";
    EXPECT_TRUE(path->reader_ids.empty());

    // The old connection's last packets and its leaving change nothing.
    auto late = std::make_shared<FakePeer>("late");
    ASSERT_TRUE(hub.play("live", late, [] {}));
    hub.media("live", *first, RtmpMessage{msg::VIDEO, 1, 80, KEY_FRAME});
    hub.unpublish("live", *first);
    EXPECT_TRUE(late->got().empty());
    EXPECT_EQ(hub.path("live")->source_id, "second");
    hub.media("live", *second, RtmpMessage{msg::VIDEO, 1, 0, KEY_FRAME});
    EXPECT_EQ(late->got(), std::vector<std::string>{as_read(msg::VIDEO, 0, KEY_FRAME, 7)});
    EXPECT_FALSE(second->was_replaced);
}

TEST(ReceiverHub, MetadataReachesReadersAsThePublisherSentIt) {
    Hub hub(one_path());
    auto obs = std::make_shared<FakePeer>("obs");
    auto early = std::make_shared<FakePeer>("early");
    hub.publish("live", obs);
    ASSERT_TRUE(hub.play("live", early, [] {}));
    // onMetaData with an array count that does not match its entries (encoders that
    // cannot seek back leave their first guess), a date and a text.
    std::string metadata = std::string("\x02\x00\x0A", 3) + "onMetaData" + std::string("\x08\x00\x00\x00\x63", 5) +
                           std::string("\x00\x07", 2) + "encoder" + std::string("\x02\x00\x04", 3) + "obs1" +
                           std::string("\x00\x04", 2) + "date" + std::string("\x0B\x42\x78\x00\x00\x00\x00\x00\x00\x00\x00", 11) +
                           std::string("\x00\x00\x09", 3);
    std::string sent = std::string("\x02\x00\x0D", 3) + "@setDataFrame" + metadata;
    hub.media("live", *obs, RtmpMessage{msg::DATA_AMF0, 1, 0, sent});
    std::string expected = as_read(msg::DATA_AMF0, 0, metadata, 4);
    EXPECT_EQ(early->got(), std::vector<std::string>{expected});

    auto late = std::make_shared<FakePeer>("late");
    ASSERT_TRUE(hub.play("live", late, [] {}));
    EXPECT_EQ(late->got(), std::vector<std::string>{expected}) << "the cached copy is the same";
}

}  // namespace
}  // namespace lumar::tools
