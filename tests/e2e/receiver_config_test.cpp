// The stand-in's configuration reader and RTMP chunking, without processes.
#include "tools/receiver/access.hpp"
#include "tools/receiver/chunks.hpp"
#include "tools/receiver/config.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace lumar::tools {
namespace {

const char* CLOUD = R"(logLevel: warn
api: yes
apiAddress: 127.0.0.1:9201
rtsp: no
hls: no
webrtc: no
moq: no
playback: no
metrics: no
pprof: no
rtmp: yes
rtmpAddress: 0.0.0.0:9202
srt: yes
srtAddress: 0.0.0.0:9203
authMethod: internal
authInternalUsers:
  - user: "pub"
    pass: "p\"a:ss #1 \u00fc\\"
    ips: []
    permissions:
      - action: publish
        path: live
  - user: "reader"
    pass: "r'2"
    ips: ['127.0.0.1/32']
    permissions:
      - action: read
        path: live
  - user: "api"
    pass: "x"
    ips: ['127.0.0.1/32']
    permissions:
      - action: api
paths:
  live:
    srtPublishPassphrase: "srt pass: #1"
    record: yes
    recordPath: "/srv/rec/%path/%Y-%m-%d_%H-%M-%S-%f"
    recordFormat: fmp4
    recordSegmentDuration: 1h
    recordDeleteAfter: 168h
)";

TEST(ReceiverConfig, ReadsTheCloudFormWithQuotedSecrets) {
    ReceiverConfig c = parse_config(CLOUD);
    EXPECT_TRUE(c.api);
    EXPECT_EQ(c.api_address.host, "127.0.0.1");
    EXPECT_EQ(c.api_address.port, 9201);
    EXPECT_EQ(c.rtmp_address.host, "0.0.0.0");
    EXPECT_EQ(c.rtmp_address.port, 9202);
    EXPECT_TRUE(c.srt);
    // other_listeners keeps the listener switches that have no field of their own; at() throws for
    // a key never recorded, so this also proves moq was read.
    EXPECT_FALSE(c.other_listeners.at("moq"));
    // users is an optional: present here because authInternalUsers was given, unlike the form
    // tested next.
    ASSERT_TRUE(c.users);
    ASSERT_EQ(c.users->size(), 3u);
    EXPECT_EQ((*c.users)[0].pass, "p\"a:ss #1 \xC3\xBC\\");
    EXPECT_TRUE((*c.users)[0].ips.empty());
    // An apostrophe inside a double-quoted value is kept as an ordinary character.
    EXPECT_EQ((*c.users)[1].pass, "r'2");
    EXPECT_EQ((*c.users)[2].permissions.at(0).action, "api");
    // A permission written without a path reads back with an empty path.
    EXPECT_EQ((*c.users)[2].permissions.at(0).path, "");
    const PathConfig* live = c.path("live");
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->record);
    // The percent signs of the record path are kept as written; parsing expands nothing.
    EXPECT_EQ(live->record_path, "/srv/rec/%path/%Y-%m-%d_%H-%M-%S-%f");
    // A colon, a space and a hash inside a quoted value start neither a mapping nor a comment.
    EXPECT_EQ(live->srt_publish_passphrase, "srt pass: #1");

    // Addresses are compared as 32-bit numbers; parse_ipv4 gives an optional, dereferenced here
    // because both literals are valid.
    uint32_t here = *parse_ipv4("127.0.0.1");
    uint32_t far = *parse_ipv4("10.1.2.3");
    std::string pub_pass = (*c.users)[0].pass;
    // pub has an empty ips list and the far address still gets in, so an empty list sets no
    // address limit.
    EXPECT_TRUE(allowed(c, "publish", "live", {"pub", pub_pass}, far));
    // One extra character on the password is refused, even from loopback.
    EXPECT_FALSE(allowed(c, "publish", "live", {"pub", pub_pass + "x"}, here));
    // Right credentials grant no action the user lacks a permission for.
    EXPECT_FALSE(allowed(c, "read", "live", {"pub", pub_pass}, here));
    EXPECT_TRUE(allowed(c, "read", "live", {"reader", "r'2"}, here));
    EXPECT_FALSE(allowed(c, "read", "live", {"reader", "r'2"}, far));
    // Permissions are tied to their path: read on live grants nothing on other.
    EXPECT_FALSE(allowed(c, "read", "other", {"reader", "r'2"}, here));
    // An api permission has no path, so the check is made with an empty path.
    EXPECT_TRUE(allowed(c, "api", "", {"api", "x"}, here));
}

TEST(ReceiverConfig, ReadsTheComputerFormWithoutUsers) {
    // No authMethod and no users; the bare "live:" line still declares a path, with default
    // settings.
    ReceiverConfig c = parse_config(
        "api: yes\napiAddress: 127.0.0.1:9997\nrtmp: yes\nrtmpAddress: 127.0.0.1:1935\nrtsp: no\nhls: no\n"
        "webrtc: no\nmoq: no\nsrt: no\npaths:\n  live:\n");
    // Without a users block, users stays empty rather than holding an empty list.
    EXPECT_FALSE(c.users);
    EXPECT_EQ(c.rtmp_address.host, "127.0.0.1");
    EXPECT_EQ(c.rtmp_address.port, 1935);
    ASSERT_NE(c.path("live"), nullptr);
    EXPECT_FALSE(c.path("live")->record);
    // path() answers nullptr for a name not listed under paths.
    EXPECT_EQ(c.path("other"), nullptr);
    // Without users everyone may do everything.
    EXPECT_TRUE(allowed(c, "publish", "live", {}, 0));
}

TEST(ReceiverConfig, TheUserAnyStandsForEveryone) {
    // The user named any has an empty password; the checks below show it matches any credentials
    // or none, yet keeps its address range and permissions.
    ReceiverConfig c = parse_config(
        "authMethod: internal\nauthInternalUsers:\n"
        "  - user: \"any\"\n    pass: \"\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
        "      - action: publish\n        path: live\n"
        "  - user: \"relay\"\n    pass: \"r1\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
        "      - action: read\n        path: live\n"
        "paths:\n  live:\n");
    uint32_t here = *parse_ipv4("127.0.0.1");
    uint32_t far = *parse_ipv4("10.1.2.3");
    EXPECT_TRUE(allowed(c, "publish", "live", {}, here)) << "OBS sends nothing";
    // Credentials that match no user still fall to any.
    EXPECT_TRUE(allowed(c, "publish", "live", {"obs", "whatever"}, here));
    // any stays bound to its ips range.
    EXPECT_FALSE(allowed(c, "publish", "live", {}, far));
    // any only grants publish, so anonymous reading and API use are refused.
    EXPECT_FALSE(allowed(c, "read", "live", {}, here));
    EXPECT_FALSE(allowed(c, "api", "", {}, here));
    // A named user keeps working next to any.
    EXPECT_TRUE(allowed(c, "read", "live", {"relay", "r1"}, here));
}

TEST(ReceiverConfig, RefusesWhatItCannotUnderstand) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each text must make parse_config throw ConfigError naming the reason: a quoted yes is not a
    // switch, port 70000 is past 65535, host names are not resolved, /33 exceeds 32 bits, and
    // three spaces under a four-space block is inconsistent indentation.
    const Case cases[] = {
        {"apiAdress: 127.0.0.1:1\n", "unknown key"},
        {"api: maybe\n", "yes or no"},
        {"api: \"yes\"\n", "yes or no"},
        {"rtmpAddress: 127.0.0.1\n", "host:port"},
        {"rtmpAddress: 127.0.0.1:70000\n", "bad port"},
        {"rtmpAddress: localhost:1935\n", "IPv4"},
        {"paths:\n\tlive:\n", "tab"},
        {"authInternalUsers:\n  - user: \"a\n", "unterminated"},
        {"authInternalUsers:\n  - user: \"a\\q\"\n", "escape"},
        {"authInternalUsers:\n  - user: a\n    ips: ['127.0.0.1/33']\n", "address range"},
        {"authInternalUsers:\n  - user: a\n    permissions:\n      - action: fly\n", "unknown action"},
        {"authMethod: http\n", "internal"},
        {"paths:\n  live:\n    record: yes\n   recordFormat: fmp4\n", "indentation"},
        {"paths:\n  live:\n    recordFormat: fmp4\n    recordFormat: mpegts\n", "repeated key"},
        {"paths:\n  live:\n    sourceOnDemand: yes\n", "unknown path key"},
    };
    // An accepted text is itself a failure, reported with the text that got through.
    for (const auto& c : cases) {
        try {
            parse_config(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ConfigError& e) {
            // strstr finds the reason anywhere in the message, so the message may carry more, such
            // as a line number.
            EXPECT_NE(std::strstr(e.what(), c.reason), nullptr) << c.text << " -> " << e.what();
        }
    }
}

TEST(ReceiverAccess, SplitsPathFromQueryAndDecodesCredentials) {
    struct Case {
        const char* app;
        const char* name;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"live", "", "live", ""},
        {"live?lumar=youtube", "", "live", "lumar=youtube"},
        {"", "live", "live", ""},
        {"live/", "?user=u&pass=p&lumar=vk", "live", "user=u&pass=p&lumar=vk"},
        {"app", "live?a=1", "app/live", "a=1"},
    };
    for (const auto& c : cases) {
        // The query may sit on either the app or the name; a trailing slash on the app is dropped,
        // and two non-empty parts become app/name.
        PathAndQuery r = stream_path(c.app, c.name);
        EXPECT_EQ(r.path, c.path) << c.app << " + " << c.name;
        EXPECT_EQ(r.query, c.query) << c.app << " + " << c.name;
    }
    // The query is split on raw ampersands before values are percent-decoded, so an encoded
    // ampersand and equals sign stay inside the password.
    EXPECT_EQ(query_value("user=u&pass=a%26b%3D&lumar=%D0%BC", "pass"), "a&b=");
    EXPECT_EQ(query_value("user=u&lumar=%D0%BC", "lumar"), "\xD0\xBC");
    // A missing key gives an empty string, the same as an empty value.
    EXPECT_EQ(query_value("user=u", "pass"), "");
    auto who = basic_credentials("Basic YXBpOnA6dw==");  // api:p:w
    ASSERT_TRUE(who);
    EXPECT_EQ(who->user, "api");
    // The pair splits at the first colon, so the password keeps its own colons.
    EXPECT_EQ(who->pass, "p:w");
    // Another scheme, or Base64 that does not decode, gives no credentials.
    EXPECT_FALSE(basic_credentials("Bearer abc"));
    EXPECT_FALSE(basic_credentials("Basic !!!"));
}

TEST(ReceiverChunks, InterleavedChunksAndExtendedTimestampsReadBack) {
    // The timestamps straddle the 24-bit field: 0x1000000 needs the extended timestamp, and
    // 0xFFFFFF is the value that itself signals it, here spread over two chunks by its 129 bytes.
    const RtmpMessage sent[] = {
        {msg::VIDEO, 1, 40, std::string(1000, 'v')},
        {msg::AUDIO, 1, 0x1000000, std::string(300, 'a')},
        {msg::COMMAND_AMF0, 0, 0, std::string(5, 'c')},
        {msg::VIDEO, 1, 0xFFFFFF, std::string(129, 'w')},
    };
    // Two messages' chunks interleaved on different chunk streams, as a sender may do.
    std::string first = chunk_message(sent[0], 6, 128);
    std::string second = chunk_message(sent[1], 5, 128);
    // A full chunk header is 12 bytes: one basic-header byte and an 11-byte message header. The
    // second message's timestamp adds a 4-byte extended field, making 16. Cutting each message
    // after its first 128-byte chunk interleaves chunk streams 6 and 5.
    std::string wire = first.substr(0, 12 + 128) + second.substr(0, 16 + 128) + first.substr(12 + 128) +
                       second.substr(16 + 128) + chunk_message(sent[2], 3, 128) + chunk_message(sent[3], 6, 128);
    size_t pos = 0;
    // Each call must deliver exactly n bytes; a read past the wire throws, and pos records how
    // much was consumed.
    ChunkReader reader([&](char* out, size_t n) {
        if (pos + n > wire.size()) throw RtmpError("end of data");
        std::memcpy(out, wire.data() + pos, n);
        pos += n;
    });
    // Message 0's remaining chunks come first, so it completes before message 1: messages come out
    // in the order their last chunk arrives.
    const int order[] = {0, 1, 2, 3};
    for (int i : order) {
        RtmpMessage m = reader.next();
        EXPECT_EQ(m.type, sent[i].type);
        EXPECT_EQ(m.stream_id, sent[i].stream_id);
        EXPECT_EQ(m.timestamp, sent[i].timestamp);
        EXPECT_EQ(m.payload, sent[i].payload);
    }
    // Every byte was consumed and no read went past the end.
    EXPECT_EQ(pos, wire.size());
}

TEST(ReceiverChunks, RefusesAnOversizedMessage) {
    // Twelve bytes: one full chunk header on chunk stream 3 whose length field holds its 24-bit
    // maximum, with no payload behind it.
    std::string wire("\x03\x00\x00\x00\xFF\xFF\xFF\x09\x01\x00\x00\x00", 12);
    wire[4] = char(0xFF);  // length 0xFFFFFF > the limit
    size_t pos = 0;
    ChunkReader reader([&](char* out, size_t n) {
        if (pos + n > wire.size()) throw RtmpError("end of data");
        std::memcpy(out, wire.data() + pos, n);
        pos += n;
    });
    EXPECT_THROW(reader.next(), RtmpError);
}

}  // namespace
}  // namespace lumar::tools
