/*
 * The fixture's support code: a fake receiver API behind one mutex that serves canned path and
 * connection replies and records patches, and shell scripts that stand in for ffmpeg and the
 * receiver, each appending one tab-separated line per start to a calls file beside itself. Readers
 * turn those files into Call lists, filtered by role through tell-tale arguments. The constructor
 * writes both scripts before any test body runs. Each RelayManager made here gets the fake clock,
 * API, logins and a free-space hook. Teardown stops every manager made, then kills any logged
 * ffmpeg still alive.
 */
#include "tests/relay/fake_relay_env.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "agent/base/files.hpp"
#include "agent/base/text.hpp"

namespace lumar::relay::test {

namespace fs = std::filesystem;
using nlohmann::json;

// Only the exact live-path query is counted in path_gets. The connection list matches by prefix,
// so a query string after it is still answered, and any other path gets nothing.
std::optional<json> FakeApi::get(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (path == "/v3/paths/get/live") {
        ++path_gets_;
        return path_;
    }
    if (path.starts_with("/v3/rtmpconns/list")) return conns_;
    return std::nullopt;
}

void FakeApi::patch(const std::string& path, const json& body) {
    std::lock_guard lock(mutex_);
    // Throws before recording, so a failed patch leaves patches() unchanged; the cloud test relies
    // on this to see that nothing landed while patches fail.
    if (fail_) throw ReceiverApiError("приёмник не ответил");
    patches_.push_back({{"path", path}, {"body", body}});
}

void FakeApi::set_live(bool ready, const std::string& ready_time, std::optional<double> inbound) {
    std::lock_guard lock(mutex_);
    // path_ is rebuilt whole, so set_live(false) gives a null readyTime and also drops any
    // inboundBytes set earlier.
    path_ = {{"ready", ready}, {"readyTime", ready ? json(ready_time) : json(nullptr)}};
    if (inbound) path_["inboundBytes"] = *inbound;
}

void FakeApi::set_conns(const json& items) {
    std::lock_guard lock(mutex_);
    conns_ = {{"items", items}};
}

std::vector<json> FakeApi::patches() const {
    std::lock_guard lock(mutex_);
    return patches_;
}

int FakeApi::path_gets() const {
    std::lock_guard lock(mutex_);
    return path_gets_;
}

void FakeApi::fail_patches(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

// Exact element match: "flv" does not match "-f flv" as one string, only a separate "flv"
// argument.
bool Call::has(const std::string& arg) const { return std::find(args.begin(), args.end(), arg) != args.end(); }

namespace {

// Does first what a real ffmpeg does at once (creating its output file), then logs
// "pid<TAB>arg<TAB>arg...", and then behaves like the program it stands for: a test
// that has seen the call may rely on the file being there.
constexpr const char* FFMPEG_SCRIPT = R"(#!/bin/sh
log="$(dirname "$0")/ffmpeg.calls"
for last in "$@"; do :; done
case "$last" in *.ogg) echo OggS > "$last";; esac
line="$$"
for a in "$@"; do line="$line	$a"; done
echo "$line" >> "$log"
case "$*" in *-encoders*) echo " A....D libopus              libopus Opus"; exit 0;; esac
case "$*" in *dead*) exit 1;; esac
case "$*" in *stubborn*) trap '' TERM;; esac
exec sleep 600
)";

// exec keeps the shell's pid, so the logged $$ is the pid of the sleeping process the relay holds
// and can kill.
constexpr const char* RECEIVER_SCRIPT = R"(#!/bin/sh
echo "$$	$1" >> "$(dirname "$0")/receiver.calls"
exec sleep 600
)";

// Mode 0755 lets the relay start the file as a program through its shebang line.
void write_script(const fs::path& path, const char* text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// A calls file that does not exist yet fails to open, and the loop then yields an empty list.
std::vector<Call> read_calls(const fs::path& file) {
    std::vector<Call> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        Call c;
        std::stringstream fields(line);
        std::string field;
        std::getline(fields, field, '\t');
        // The first tab-separated field is the pid; the rest are the arguments in order.
        c.pid = std::stoi(field);
        while (std::getline(fields, field, '\t')) c.args.push_back(field);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

// home is only named here; write_file or the relay creates it.
RelayTest::RelayTest() {
    home = tmp / "relay";
    fs::create_directories(tmp / "bin");
    ffmpeg = tmp / "bin" / "ffmpeg";
    mediamtx = tmp / "bin" / "mediamtx";
    write_script(ffmpeg, FFMPEG_SCRIPT);
    write_script(mediamtx, RECEIVER_SCRIPT);
}

// Managers are stopped first so they end their own children; the SIGKILL sweep then catches
// leftovers such as the pusher whose script ignores SIGTERM.
RelayTest::~RelayTest() {
    for (auto& r : made) r->stop();
    for (const auto& c : ffmpeg_calls()) {
        if (pid_alive(c.pid)) ::kill(c.pid, SIGKILL);
    }
}

std::shared_ptr<RelayManager> RelayTest::make(std::optional<Ingest> ingest) {
    RelayOptions o{.home = home, .mediamtx = mediamtx.string(), .ffmpeg = ffmpeg.string()};
    o.ingest = std::move(ingest);
    o.logins = logins;
    o.clock = clock;
    o.api = api;
    // free_bytes is read at each call, so a test can change it between ticks and the next pass
    // sees the new value.
    o.free_space = [this](const fs::path&) -> std::optional<std::uint64_t> { return free_bytes.load(); };
    auto relay = std::make_shared<RelayManager>(std::move(o));
    made.push_back(relay);
    return relay;
}

std::vector<Call> RelayTest::ffmpeg_calls() const { return read_calls(tmp / "bin" / "ffmpeg.calls"); }

std::vector<Call> RelayTest::pusher_calls() const {
    std::vector<Call> out;
    for (auto& c : ffmpeg_calls()) {
        // Pushers are told apart by a separate "flv" argument, recorders by "libopus".
        if (c.has("flv")) out.push_back(c);
    }
    return out;
}

std::vector<Call> RelayTest::pusher_calls(const std::string& name) const {
    std::vector<Call> out;
    // The name is percent-encoded as in the pusher's input address and matched as its suffix, e.g.
    // "-i …&lumar=youtube".
    std::string tag = "lumar=" + text::percent_encode(name);
    for (auto& c : pusher_calls()) {
        auto input = std::find(c.args.begin(), c.args.end(), "-i");
        if (input != c.args.end() && input + 1 != c.args.end() && input[1].ends_with(tag)) out.push_back(c);
    }
    return out;
}

std::vector<Call> RelayTest::recorder_calls() const {
    std::vector<Call> out;
    for (auto& c : ffmpeg_calls()) {
        if (c.has("libopus")) out.push_back(c);
    }
    return out;
}

std::vector<Call> RelayTest::receiver_calls() const { return read_calls(tmp / "bin" / "receiver.calls"); }

bool RelayTest::wait_pushers(std::size_t n) const {
    return lumar::testing::wait_for([&] { return pusher_calls().size() >= n; }, std::chrono::seconds(5));
}

double RelayTest::wall_now() const { return std::chrono::duration<double>(clock->wall().time_since_epoch()).count(); }

// A pid not found among the process layer's children counts as dead.
bool RelayTest::pid_alive(int pid) {
    for (const auto& c : os::live_children()) {
        if (c.pid() == pid) return c.running();
    }
    return false;
}

void RelayTest::kill_and_wait(int pid) {
    ::kill(pid, SIGKILL);
    // The wait's result is ignored: this returns after five seconds even if the process is still
    // listed.
    lumar::testing::wait_for([&] { return !pid_alive(pid); }, std::chrono::seconds(5));
}

// Creates the relay folder first, since write_private only writes the file.
void RelayTest::write_file(const std::string& name, const std::string& text) const {
    fs::create_directories(home);
    files::write_private(home / name, text);
}

}  // namespace lumar::relay::test
