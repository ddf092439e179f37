// The receiver stand-in as the relay uses it: started with its configuration file, real
// ffmpeg publishing into it and reading from it, and its HTTP API read the way the relay
// reads it. Every process is started and stopped by its id; only loopback ports are used.
#include "tests/e2e/child.hpp"
#include "tests/support/fixtures.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace lumar::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The receiver's path is resolved once, when the test program starts, and shared by every test.
const std::string RECEIVER = built_program("lumar-receiver").string();

// Every listener but RTMP and the API is off and there is no users block, so anyone may publish,
// read and query the API; both addresses are loopback.
std::string computer_config(uint16_t rtmp, uint16_t api) {
    return "api: yes\napiAddress: 127.0.0.1:" + std::to_string(api) +
           "\nrtmp: yes\nrtmpAddress: 127.0.0.1:" + std::to_string(rtmp) +
           "\nrtsp: no\nhls: no\nwebrtc: no\nmoq: no\nsrt: no\npaths:\n  live:\n";
}

// A test recording: H.264 with a key frame every second and AAC.
std::vector<std::string> make_source(const std::filesystem::path& file, int seconds_long) {
    // At 25 frames a second, "-g 25" puts a key frame every 25 frames, one a second; FLV output
    // lets the publisher copy the packets without re-encoding.
    return {"ffmpeg",    "-hide_banner",
            "-loglevel", "error",
            "-f",        "lavfi",
            "-i",        "testsrc=size=320x240:rate=25",
            "-f",        "lavfi",
            "-i",        "sine=frequency=440:sample_rate=44100",
            "-t",        std::to_string(seconds_long),
            "-c:v",      "libx264",
            "-preset",   "ultrafast",
            "-pix_fmt",  "yuv420p",
            "-g",        "25",
            "-c:a",      "aac",
            "-f",        "flv",
            "-y",        file.string()};
}

// Publishes the recording in real time, as an encoder would, packets unchanged.
std::vector<std::string> publisher(const std::string& url, const std::filesystem::path& source) {
    // "-re" paces reading at the file's own rate, so an 8-second recording publishes for about 8
    // seconds; "-c copy" keeps the packets byte for byte, which the hash comparison relies on.
    return {"ffmpeg",        "-hide_banner", "-loglevel", "error", "-re", "-i",
            source.string(), "-c",           "copy",      "-f",    "flv", url};
}

// Video packet hashes of a recording, in order.
std::vector<std::string> video_hashes(const std::string& framemd5) {
    // framemd5 writes header lines starting with '#' and one comma-separated line per packet
    // ending in its hash; the text after the last comma is taken, or the whole line if it has
    // none.
    std::vector<std::string> out;
    std::istringstream in(framemd5);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

// Reads the way a pusher of the relay does, into a file. "-copyinkf" keeps frames before
// the first key frame, so the file shows where the receiver really started the reader.
std::vector<std::string> reader(const std::string& url, const std::filesystem::path& file) {
    // "-rw_timeout" is in microseconds: the reader gives up after 5 seconds without data.
    return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-rw_timeout", "5000000", "-i",         url,
            "-c",     "copy",         "-copyinkf", "-f",    "flv",         "-y",      file.string()};
}

class ReceiverTest : public ::testing::Test {
protected:
    // The file is written into the test's own directory, and start only returns once the API
    // answers a list request, polling for up to 5 seconds with a 0.2-second connect timeout per
    // try so a closed port fails fast.
    void start(const std::string& config, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        config_file_ = dir_ / "mediamtx.yml";
        std::ofstream(config_file_) << config;
        // env reaches the receiver process, as OlderCounterNamesOnRequest uses it.
        receiver_ = std::make_unique<Child>(std::vector<std::string>{RECEIVER, config_file_.string()},
                                            dir_ / "receiver.log", env);
        ASSERT_TRUE(wait_for(
            [&] {
                httplib::Client c("127.0.0.1", api_);
                c.set_connection_timeout(0, 200000);
                return bool(c.Get("/v3/paths/list"));
            },
            milliseconds(5000)))
            << read_text(dir_ / "receiver.log");
    }

    // A new client per request, with 2 seconds to connect and 3 to read, so a hung receiver fails
    // the call instead of the test.
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client c("127.0.0.1", api_);
        c.set_connection_timeout(2);
        c.set_read_timeout(3);
        return c.Get(path.c_str(), headers);
    }

    // Gives null JSON when the request fails or the status is not 200, and a parse error does not
    // throw, so polling loops can keep asking while the receiver is not ready.
    json get_json(const std::string& path, const httplib::Headers& headers = {}) {
        auto r = get(path, headers);
        if (!r || r->status != 200) return json();
        return json::parse(r->body, nullptr, false);
    }

    // The child's output goes to its log file in the test directory, where failure messages read
    // it back.
    std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::string& log) {
        return std::make_unique<Child>(argv, dir_ / log);
    }

    // Runs a short program to its end and gives its output.
    std::string run_for_output(const std::vector<std::string>& argv, const std::string& log) {
        Child c(argv, dir_ / log);
        auto code = c.wait(milliseconds(15000));
        EXPECT_EQ(code, std::optional<int>(0)) << argv[0] << ": " << read_text(dir_ / log);
        return read_text(dir_ / log);
    }

    // A "platform": nginx with its RTMP module on a loopback port, recording every
    // stream pushed to application "app" as rec/KEY.flv.
    std::unique_ptr<Child> start_platform(uint16_t port) {
        // The recording directory must exist before nginx records into it. "daemon off" and
        // "master_process off" keep nginx in the foreground as one process, so the child's pid is
        // nginx itself; "record_unique off" names each file after its key alone.
        std::filesystem::create_directories(dir_ / "rec");
        auto conf = dir_ / "nginx.conf";
        std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << (dir_ / "nginx.pid").string()
                            << ";\nerror_log " << (dir_ / "nginx-error.log").string()
                            << " warn;\nload_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                            << "events { worker_connections 64; }\nrtmp { server { listen 127.0.0.1:" << port
                            << "; application app { live on; record all; record_unique off; record_path "
                            << (dir_ / "rec").string() << "; } } }\n";
        auto nginx =
            std::make_unique<Child>(std::vector<std::string>{"nginx", "-p", dir_.path().string(), "-e",
                                                             (dir_ / "nginx-error.log").string(), "-c", conf.string()},
                                    dir_ / "nginx.log");
        // nginx counts as up once a TCP connection to its port succeeds; each attempt opens and
        // closes its own socket.
        bool up = wait_for(
            [&] {
                int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(port);
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
                ::close(fd);
                return ok;
            },
            milliseconds(5000));
        // A platform that never came up is reported, but the child is still returned so the caller
        // owns and stops it.
        EXPECT_TRUE(up) << read_text(dir_ / "nginx-error.log");
        return nginx;
    }

    // The recording is always written to source.flv in the test directory, the file the publisher
    // and the hash comparison read.
    void make_recording(int seconds_long) {
        source_ = dir_ / "source.flv";
        run_for_output(make_source(source_, seconds_long), "source.log");
    }

    std::string rtmp_url(const std::string& rest) const { return "rtmp://127.0.0.1:" + std::to_string(rtmp_) + rest; }

    // Each test gets its own directory and two ports of its own for RTMP and the API.
    TempDir dir_;
    uint16_t rtmp_ = free_port();
    uint16_t api_ = free_port();
    std::filesystem::path config_file_;
    std::filesystem::path source_;
    std::unique_ptr<Child> receiver_;
};

// Keeps only the connections reading path live, so the publisher's own entry is left out; a failed
// request, which get_json gives as null, yields an empty list.
json read_connections(const json& list) {
    json out = json::array();
    if (!list.is_object()) return out;
    for (const auto& item : list["items"])
        if (item["state"] == "read" && item["path"] == "live") out.push_back(item);
    return out;
}

TEST_F(ReceiverTest, LateReadersGetADecodableCopyAndTheApiFollowsTheStream) {
    start(computer_config(rtmp_, api_));
    // The configured path exists before anyone publishes, answering with ready false.
    EXPECT_EQ(get_json("/v3/paths/get/live")["ready"], false);

    make_recording(8);
    auto source = spawn(publisher(rtmp_url("/live"), source_), "publisher.log");
    ASSERT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live")["ready"] == true; }, milliseconds(8000)))
        << read_text(dir_ / "publisher.log");
    json path = get_json("/v3/paths/get/live");
    EXPECT_TRUE(path["readyTime"].is_string());

    // Readers join now, well after the codec headers went by at the start.
    const std::string cyrillic = "%D0%BA%D0%B0%D0%BD%D0%B0%D0%BB";
    auto a = spawn(reader(rtmp_url("/live?lumar=youtube"), dir_ / "a.flv"), "a.log");
    auto b = spawn(reader(rtmp_url("/live?lumar=" + cyrillic), dir_ / "b.flv"), "b.log");

    // A pusher killed mid-stream (the relay swapping a key) leaves the list and disturbs
    // nobody; the other readers' files below prove they lost nothing.
    Child killed(reader(rtmp_url("/live?lumar=vk"), dir_ / "killed.flv"), dir_ / "killed.log");
    // All three readers must be receiving data before one is killed, so the kill happens
    // mid-stream and not during connection.
    ASSERT_TRUE(wait_for(
        [&] {
            json all = read_connections(get_json("/v3/rtmpconns/list"));
            return all.size() == 3 &&
                   std::all_of(all.begin(), all.end(), [](const json& r) { return r["outboundBytes"] > 0; });
        },
        milliseconds(5000)));
    ::kill(killed.pid(), SIGKILL);
    EXPECT_TRUE(killed.wait(milliseconds(3000)));

    json readers;
    // itemsPerPage=1000 brings every connection in one page, so no reader is missed by paging.
    ASSERT_TRUE(wait_for(
        [&] {
            readers = read_connections(get_json("/v3/rtmpconns/list?itemsPerPage=1000"));
            return readers.size() == 2 && readers[0]["outboundBytes"] > 0 && readers[1]["outboundBytes"] > 0;
        },
        milliseconds(5000)));
    std::set<std::string> queries, ids;
    for (const auto& r : readers) {
        queries.insert(r["query"].get<std::string>());
        ids.insert(r["id"].get<std::string>());
    }
    EXPECT_EQ(queries, (std::set<std::string>{"lumar=youtube", "lumar=" + cyrillic}));
    // Two distinct ids: each reader connection has an id of its own.
    EXPECT_EQ(ids.size(), 2u);

    // Counters are read, then read again a second later; every reader's outbound and the path's
    // inbound bytes must have grown, proving the kill disturbed neither.
    uint64_t in_before = get_json("/v3/paths/get/live")["inboundBytes"];
    std::map<std::string, uint64_t> out_before;
    for (const auto& r : readers) out_before[r["id"]] = r["outboundBytes"];
    std::this_thread::sleep_for(milliseconds(1000));
    json later = get_json("/v3/rtmpconns/list?itemsPerPage=1000");
    for (const auto& r : read_connections(later)) EXPECT_GT(r["outboundBytes"].get<uint64_t>(), out_before[r["id"]]);
    bool saw_publisher = false;
    // The publisher's connection shows up in the same list, in state publish, with inbound bytes
    // counted.
    for (const auto& item : later["items"]) {
        if (item["state"] != "publish") continue;
        saw_publisher = true;
        EXPECT_EQ(item["path"], "live");
        EXPECT_GT(item["inboundBytes"].get<uint64_t>(), 0u);
    }
    EXPECT_TRUE(saw_publisher);
    EXPECT_GT(get_json("/v3/paths/get/live")["inboundBytes"].get<uint64_t>(), in_before);
    EXPECT_EQ(get_json("/v3/paths/get/live")["readers"].size(), 2u);

    // The publisher ends: the path is no longer ready and the readers are ended.
    EXPECT_EQ(source->wait(milliseconds(15000)), std::optional<int>(0)) << read_text(dir_ / "publisher.log");
    EXPECT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live")["ready"] == false; }, milliseconds(3000)));
    // The readers exit with 0 once the receiver ends their stream.
    EXPECT_EQ(a->wait(milliseconds(5000)), std::optional<int>(0)) << read_text(dir_ / "a.log");
    EXPECT_EQ(b->wait(milliseconds(5000)), std::optional<int>(0)) << read_text(dir_ / "b.log");
    EXPECT_TRUE(wait_for([&] { return read_connections(get_json("/v3/rtmpconns/list")).empty(); }, milliseconds(3000)));

    // Hashes video packets only, copied unchanged, so audio cannot break the comparison.
    auto hashes_of = [&](const std::string& file) {
        return video_hashes(run_for_output(
            {"ffmpeg", "-v", "error", "-i", (dir_ / file).string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"},
            file + ".md5"));
    };
    std::vector<std::string> source_hashes = hashes_of("source.flv");
    for (const char* file : {"a.flv", "b.flv"}) {
        // Every video packet arrived unchanged, none lost or repeated: the reader's hashes
        // are one unbroken run of the source's, ending with its last packet.
        std::vector<std::string> got = hashes_of(file);
        // More than 25 video packets means more than one second of video at 25 frames a second.
        ASSERT_GT(got.size(), 25u) << file;
        // The reader joined late, so its first packet is looked up in the source; the
        // four-argument std::equal also demands equal length, so the run must end exactly at the
        // source's last packet.
        auto start = std::find(source_hashes.begin(), source_hashes.end(), got.front());
        ASSERT_NE(start, source_hashes.end()) << file;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), start, source_hashes.end())) << file;

        // The codec headers reached the late reader: the picture size is known and every
        // frame decodes without complaint.
        std::string streams = run_for_output({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width",
                                              "-of", "csv=p=0", (dir_ / file).string()},
                                             std::string(file) + ".streams");
        // The ffprobe line reads codec name then width, so "h264,320" shows the late reader got
        // the codec headers with the 320-pixel width.
        EXPECT_NE(streams.find("h264,320"), std::string::npos) << file << ": " << streams;
        EXPECT_NE(streams.find("aac"), std::string::npos) << file;
        std::string complaints = run_for_output(
            {"ffmpeg", "-v", "error", "-i", (dir_ / file).string(), "-f", "null", "-"}, std::string(file) + ".decode");
        // Any decode complaint appears as text on the error log, so empty output means every frame
        // decoded.
        EXPECT_EQ(complaints, "") << file;
        std::string packets = run_for_output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                              "packet=flags", "-of", "csv=p=0", (dir_ / file).string()},
                                             std::string(file) + ".packets");
        // ffprobe marks key-frame packets with K; since "-copyinkf" keeps frames before the first
        // key frame, a leading K shows the receiver started this reader on a key frame.
        EXPECT_EQ(packets.substr(0, 1), "K") << file << " starts with a frame that does not decode alone";
        // More than a second of 25 frames per second arrived.
        EXPECT_GT(std::count(packets.begin(), packets.end(), '\n'), 25) << file;
    }
}

TEST_F(ReceiverTest, AReconnectingEncoderTakesTheStreamOver) {
    start(computer_config(rtmp_, api_));
    make_recording(4);
    auto first = spawn(publisher(rtmp_url("/live"), source_), "first.log");
    ASSERT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live")["ready"] == true; }, milliseconds(8000)));
    // readyTime is noted so a second publication can be told apart from the first.
    json before = get_json("/v3/paths/get/live");
    auto pusher = spawn(reader(rtmp_url("/live?lumar=youtube"), dir_ / "pusher.flv"), "pusher.log");
    ASSERT_TRUE(wait_for([&] { return read_connections(get_json("/v3/rtmpconns/list")).size() == 1; },
                         milliseconds(5000)));

    // OBS comes back on a new connection before the old one timed out.
    auto second = spawn(publisher(rtmp_url("/live"), source_), "second.log");
    // A changed readyTime marks the new publication while the first connection is still open.
    ASSERT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live")["readyTime"] != before["readyTime"]; },
                         milliseconds(8000)))
        << read_text(dir_ / "second.log");
    // wait gives a value once the process exits, with any code: the receiver closed the old
    // publisher's connection.
    EXPECT_TRUE(first->wait(milliseconds(5000))) << "the old connection is closed";
    EXPECT_TRUE(pusher->wait(milliseconds(5000))) << "the readers of the old stream are ended";
    json now = get_json("/v3/paths/get/live");
    EXPECT_EQ(now["ready"], true);
    // The path's source now names the second connection.
    EXPECT_NE(now["source"], before["source"]);

    // A reader that comes again gets the new stream, and the new publisher ends cleanly.
    auto again = spawn(reader(rtmp_url("/live?lumar=youtube"), dir_ / "again.flv"), "again.log");
    // The second recording lasts 4 seconds; the reader that came again must then end with 0 and
    // hold a stream with its codec headers.
    EXPECT_EQ(second->wait(milliseconds(15000)), std::optional<int>(0)) << read_text(dir_ / "second.log");
    EXPECT_EQ(again->wait(milliseconds(5000)), std::optional<int>(0)) << read_text(dir_ / "again.log");
    std::string streams = run_for_output({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width", "-of",
                                          "csv=p=0", (dir_ / "again.flv").string()},
                                         "again.streams");
    EXPECT_NE(streams.find("h264,320"), std::string::npos) << streams;
}

TEST_F(ReceiverTest, ComputerFormLetsOBSPublishFreelyAndWantsLoginsToReadAndForTheApi) {
    // As the relay writes it on the computer, where the passwords are new at every start.
    start("api: yes\napiAddress: 127.0.0.1:" + std::to_string(api_) + "\nrtmp: yes\nrtmpAddress: 127.0.0.1:" +
          std::to_string(rtmp_) +
          "\nrtsp: no\nhls: no\nwebrtc: no\nmoq: no\nsrt: no\nauthMethod: internal\nauthInternalUsers:\n"
          "  - user: \"any\"\n    pass: \"\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
          "      - action: publish\n        path: live\n"
          "  - user: \"relay\"\n    pass: \"r3ad\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
          "      - action: read\n        path: live\n"
          "  - user: \"agent\"\n    pass: \"ap1\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
          "      - action: api\n"
          "paths:\n  live:\n");
    const auto api = httplib::Headers{httplib::make_basic_authentication_header("agent", "ap1")};
    // No credentials at all, as a web page or another program would send.
    EXPECT_EQ(get("/v3/paths/get/live")->status, 401) << "a web page or another program";
    // The relay user can read but has no API permission.
    EXPECT_EQ(get("/v3/paths/get/live", {httplib::make_basic_authentication_header("relay", "r3ad")})->status, 401);
    EXPECT_EQ(get("/v3/paths/get/live", api)->status, 200);
    httplib::Client c("127.0.0.1", api_);
    // A change of configuration without credentials is refused like a read.
    EXPECT_EQ(c.Patch("/v3/config/paths/patch/live", R"({"record": true})", "application/json")->status, 401);

    make_recording(4);
    auto obs = spawn(publisher(rtmp_url("/live"), source_), "publisher.log");
    // From here on the API needs the agent's login, so every call passes it.
    ASSERT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live", api)["ready"] == true; }, milliseconds(8000)))
        << read_text(dir_ / "publisher.log");
    // Neither no credentials nor a wrong password may read, since any only grants publish; each
    // reader must exit non-zero within 10 seconds.
    for (const char* query : {"?lumar=youtube", "?user=relay&pass=wrong&lumar=youtube"}) {
        Child stranger(reader(rtmp_url(std::string("/live") + query), dir_ / "stranger.flv"), dir_ / "stranger.log");
        auto code = stranger.wait(milliseconds(10000));
        ASSERT_TRUE(code) << query;
        EXPECT_NE(*code, 0) << query;
    }
    // The relay's read credentials travel in the query, next to its tag.
    auto pusher = spawn(reader(rtmp_url("/live?user=relay&pass=r3ad&lumar=youtube"), dir_ / "pusher.flv"), "pusher.log");
    EXPECT_TRUE(wait_for(
        [&] {
            json readers = read_connections(get_json("/v3/rtmpconns/list", api));
            return readers.size() == 1 && readers[0]["outboundBytes"] > 0;
        },
        milliseconds(5000)));
    EXPECT_EQ(obs->wait(milliseconds(15000)), std::optional<int>(0));
    EXPECT_EQ(pusher->wait(milliseconds(5000)), std::optional<int>(0)) << read_text(dir_ / "pusher.log");
}

TEST_F(ReceiverTest, RefusesToStartOnABadFileOrATakenAddress) {
    struct Case {
        const char* name;
        std::string config;  // empty: no file at all
        const char* says;
    };
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reports;
    // listen keeps it taken while the cases run.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    uint16_t busy = ntohs(sa.sin_port);

    const Case cases[] = {
        {"missing", "", "no configuration file"},
        {"garbage", "api: yes\n  - what\n", "line 2"},
        {"unknown", "api: yes\nrtmpAdress: 127.0.0.1:1935\n", "unknown key rtmpAdress"},
        {"rtmp-taken", computer_config(busy, api_), "cannot listen"},
        {"api-taken", computer_config(rtmp_, busy), "cannot listen"},
    };
    // Each bad start must exit non-zero within 5 seconds and say why in its log.
    for (const auto& c : cases) {
        auto file = dir_ / (std::string(c.name) + ".yml");
        if (!c.config.empty()) std::ofstream(file) << c.config;
        Child r({RECEIVER, file.string()}, dir_ / (std::string(c.name) + ".log"));
        auto code = r.wait(milliseconds(5000));
        ASSERT_TRUE(code) << c.name << " did not give up";
        EXPECT_NE(*code, 0) << c.name;
        std::string said = read_text(dir_ / (std::string(c.name) + ".log"));
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
    ::close(taken);
}

TEST_F(ReceiverTest, KilledMidStreamItStartsAgainAtOnceOnTheSamePorts) {
    // The cloud relay restarts a receiver that died; the ports it held must be free again
    // at once, although the killed process left connections behind.
    start(computer_config(rtmp_, api_));
    make_recording(4);
    auto source = spawn(publisher(rtmp_url("/live"), source_), "publisher.log");
    ASSERT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live")["ready"] == true; }, milliseconds(8000)));
    auto pusher = spawn(reader(rtmp_url("/live?lumar=youtube"), dir_ / "pusher.flv"), "pusher.log");
    ASSERT_TRUE(wait_for([&] { return read_connections(get_json("/v3/rtmpconns/list")).size() == 1; },
                         milliseconds(5000)));
    ::kill(receiver_->pid(), SIGKILL);
    ASSERT_TRUE(receiver_->wait(milliseconds(3000)));
    // The publisher and the reader end once their connections drop.
    EXPECT_TRUE(source->wait(milliseconds(8000)));
    EXPECT_TRUE(pusher->wait(milliseconds(8000)));

    // The same file, so the same RTMP and API ports as the killed process.
    Child again({RECEIVER, config_file_.string()}, dir_ / "again.log");
    // An API answer on the old port shows it was free again within 3 seconds.
    EXPECT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live")["ready"] == false; }, milliseconds(3000)))
        << read_text(dir_ / "again.log");
    // A receiver that could not bind its RTMP port exits, as the taken-port cases show, so still
    // running means both ports were taken back.
    EXPECT_TRUE(again.running());
}

// The environment variable switches the path's byte counters to the older names.
TEST_F(ReceiverTest, OlderCounterNamesOnRequest) {
    start(computer_config(rtmp_, api_), {{"LUMAR_RECEIVER_COUNTERS", "old"}});
    json path = get_json("/v3/paths/get/live");
    EXPECT_TRUE(path.contains("bytesReceived"));
    EXPECT_FALSE(path.contains("inboundBytes"));
}

std::string cloud_config(uint16_t rtmp, uint16_t api, uint16_t srt) {
    // As the cloud relay writes it, with the RTMP listener kept on loopback for the test.
    return "logLevel: warn\napi: yes\napiAddress: 127.0.0.1:" + std::to_string(api) +
           "\nrtsp: no\nhls: no\nwebrtc: no\nmoq: no\nplayback: no\nmetrics: no\npprof: no\n"
           "rtmp: yes\nrtmpAddress: 127.0.0.1:" +
           std::to_string(rtmp) + "\nsrt: yes\nsrtAddress: 0.0.0.0:" + std::to_string(srt) +
           "\nauthMethod: internal\nauthInternalUsers:\n"
           "  - user: \"pub\"\n    pass: \"pub-secret\"\n    ips: []\n    permissions:\n"
           "      - action: publish\n        path: live\n"
           "  - user: \"reader\"\n    pass: \"read-secret\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
           "      - action: read\n        path: live\n"
           "  - user: \"api\"\n    pass: \"a\\\"p: #1\"\n    ips: ['127.0.0.1/32']\n    permissions:\n"
           "      - action: api\n"
           "  - user: \"far\"\n    pass: \"far-secret\"\n    ips: ['10.0.0.0/8']\n    permissions:\n"
           "      - action: api\n"
           "paths:\n  live:\n    srtPublishPassphrase: \"srt-passphrase\"\n    record: yes\n"
           "    recordPath: \"/nonexistent/rec/%path/%Y-%m-%d_%H-%M-%S-%f\"\n    recordFormat: fmp4\n"
           "    recordSegmentDuration: 1h\n    recordDeleteAfter: 168h\n";
}

// One Basic Authorization header for the given user and password.
httplib::Headers basic(const std::string& user, const std::string& pass) {
    return {httplib::make_basic_authentication_header(user, pass)};
}

TEST_F(ReceiverTest, CloudFormWantsCredentialsForTheApiAndTheStream) {
    start(cloud_config(rtmp_, api_, free_port()));
    const auto api = basic("api", "a\"p: #1");

    struct Attempt {
        const char* who;
        httplib::Headers headers;
        int status;
    };
    // Only the last attempt has the right password, a permitted address and the api action.
    const Attempt attempts[] = {
        {"nobody", {}, 401},
        {"wrong password", basic("api", "a\"p: #2"), 401},
        {"right password, address outside its range", basic("far", "far-secret"), 401},
        {"a reader has no API right", basic("reader", "read-secret"), 401},
        {"the API user", api, 200},
    };
    for (const auto& a : attempts) {
        auto r = get("/v3/paths/get/live", a.headers);
        ASSERT_TRUE(r) << a.who;
        EXPECT_EQ(r->status, a.status) << a.who;
    }

    // The record switch changes on the running receiver.
    httplib::Client c("127.0.0.1", api_);
    // record starts as the file set it, yes.
    EXPECT_EQ(get_json("/v3/config/paths/get/live", api)["record"], true);
    auto patched = c.Patch("/v3/config/paths/patch/live", api, R"({"record": false})", "application/json");
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->status, 200);
    EXPECT_EQ(get_json("/v3/config/paths/get/live", api)["record"], false);
    // Only a JSON boolean is taken for record; the string "no" is refused with 400, an unknown
    // path gets 404, and a call without credentials gets 401.
    EXPECT_EQ(c.Patch("/v3/config/paths/patch/live", api, R"({"record": "no"})", "application/json")->status, 400);
    EXPECT_EQ(c.Patch("/v3/config/paths/patch/other", api, R"({"record": true})", "application/json")->status, 404);
    EXPECT_EQ(c.Patch("/v3/config/paths/patch/live", R"({"record": true})", "application/json")->status, 401);
    // None of the refused calls changed the setting.
    EXPECT_EQ(get_json("/v3/config/paths/get/live", api)["record"], false);

    make_recording(4);
    // Publishing needs the publisher's credentials.
    for (const char* query : {"", "?user=reader&pass=read-secret", "?user=pub&pass=wrong"}) {
        Child refused(publisher(rtmp_url(std::string("/live") + query), source_), dir_ / "refused.log");
        auto code = refused.wait(milliseconds(10000));
        ASSERT_TRUE(code) << query;
        EXPECT_NE(*code, 0) << query;
    }
    // The refused publishers left the path not ready.
    EXPECT_EQ(get_json("/v3/paths/get/live", api)["ready"], false);

    auto source = spawn(publisher(rtmp_url("/live?user=pub&pass=pub-secret"), source_), "publisher.log");
    ASSERT_TRUE(wait_for([&] { return get_json("/v3/paths/get/live", api)["ready"] == true; }, milliseconds(8000)))
        << read_text(dir_ / "publisher.log");

    // Reading needs the reader's credentials; the relay's tag follows them in the query.
    Child stranger(reader(rtmp_url("/live?lumar=youtube"), dir_ / "stranger.flv"), dir_ / "stranger.log");
    auto stranger_code = stranger.wait(milliseconds(10000));
    ASSERT_TRUE(stranger_code);
    EXPECT_NE(*stranger_code, 0);

    // A pusher exactly as the relay starts one, into a platform.
    uint16_t platform_port = free_port();
    auto platform = start_platform(platform_port);
    const std::string query = "user=reader&pass=read-secret&lumar=youtube";
    // The same arguments as the reader helper, but writing to the platform's RTMP URL instead of a
    // file.
    auto pusher = spawn(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-rw_timeout", "5000000", "-i", rtmp_url("/live?" + query),
         "-c", "copy", "-f", "flv", "rtmp://127.0.0.1:" + std::to_string(platform_port) + "/app/stream-key"},
        "pusher.log");
    json readers;
    ASSERT_TRUE(wait_for(
        [&] {
            readers = read_connections(get_json("/v3/rtmpconns/list?itemsPerPage=1000", api));
            return readers.size() == 1 && readers[0]["outboundBytes"] > 0;
        },
        milliseconds(5000)));
    // The API reports the reader's query as sent, credentials included.
    EXPECT_EQ(readers[0]["query"], query);

    EXPECT_EQ(source->wait(milliseconds(15000)), std::optional<int>(0));
    EXPECT_EQ(pusher->wait(milliseconds(5000)), std::optional<int>(0)) << read_text(dir_ / "pusher.log");
    // nginx is stopped before its recording is probed.
    platform->stop();
    // With "record_unique off" the recording is named after the stream key alone.
    auto recorded = dir_ / "rec" / "stream-key.flv";
    std::string streams = run_for_output(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width", "-of", "csv=p=0", recorded.string()},
        "platform.streams");
    EXPECT_NE(streams.find("h264,320"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
}

}  // namespace
}  // namespace lumar::testing
