/*
 * Implements the recording fake platform client: every operation first passes through note, which
 * waits the configured delay, logs "{op} {argument}" and throws if the test marked that operation
 * as failing, and then answers from info with ids, watch addresses and keys built from the
 * platform name. One mutex guards the failing set, delay, call log and id counter, so workers and
 * the test thread may call it at once.
 */
#include "tests/plan/fake_clients.hpp"

#include <stdexcept>
#include <thread>

namespace lumar::testing {

FakeClient::FakeClient(std::string name, std::string ingest) : Platform(std::move(name)), ingest_(std::move(ingest)) {}

void FakeClient::note(const std::string& op, const std::string& arg) {
    // The delay is read under the lock but slept without it, so a slow call does not hold up other
    // calls or the test's own fail, delay and calls.
    std::chrono::milliseconds wait;
    {
        std::lock_guard lock(mutex_);
        wait = delay_;
    }
    std::this_thread::sleep_for(wait);
    std::lock_guard lock(mutex_);
    // The call is logged before the failure check, so a failed operation still appears in calls
    // and count.
    calls_.push_back(op + " " + arg);
    if (failing_.count(op)) throw std::runtime_error("отказ " + op);
}

platforms::BroadcastInfo FakeClient::info(const std::string& id, bool with_key) const {
    platforms::BroadcastInfo out;
    out.platform = name();
    out.broadcast_id = id;
    out.watch_url = "https://" + name() + ".test/" + id;
    if (with_key) {
        out.rtmp_url = url();
        out.stream_key = key_for(id);
    }
    return out;
}

platforms::BroadcastInfo FakeClient::create_broadcast(const std::string& title, std::chrono::local_seconds,
                                                      const std::string&, const std::optional<std::filesystem::path>&) {
    note("create", title);
    std::lock_guard lock(mutex_);
    return info(name() + std::to_string(next_++), true);
}

platforms::BroadcastInfo FakeClient::prepare_broadcast(const std::string& title, std::chrono::local_seconds,
                                                       const std::string&, const std::optional<std::filesystem::path>&,
                                                       bool) {
    note("prepare", title);
    std::lock_guard lock(mutex_);
    return info(name() + std::to_string(next_++), false);
}

void FakeClient::stop_broadcast(const std::string& id) { note("stop", id); }

platforms::BroadcastInfo FakeClient::bind_broadcast(const std::string& id, const std::string&) {
    note("bind", id);
    return info(id, true);
}

platforms::BroadcastInfo FakeClient::take_key(const std::string& id) {
    note("take_key", id);
    return info(id, true);
}

std::string FakeClient::release_broadcast(const std::string& id, bool finish) {
    note("release", id + (finish ? " finish" : " unbind"));
    return finish ? "complete" : "unbound";
}

void FakeClient::delete_broadcast(const std::string& id) { note("delete", id); }

bool FakeClient::set_auto_stop(const std::string& id, bool on) {
    note("auto_stop", id + (on ? " on" : " off"));
    return true;
}

void FakeClient::fail(const std::string& op, bool on) {
    std::lock_guard lock(mutex_);
    if (on)
        failing_.insert(op);
    else
        failing_.erase(op);
}

void FakeClient::delay(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    delay_ = wait;
}

std::vector<std::string> FakeClient::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int FakeClient::count(const std::string& op) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Only a prefix of op plus a space counts, so count("stop") matches "stop rt1" but not
    // "auto_stop yt1 on".
    for (const auto& c : calls_) n += c.rfind(op + " ", 0) == 0 ? 1 : 0;
    return n;
}

FakeClients::FakeClients(const std::string& ingest)
    : youtube(std::make_shared<FakeClient>("youtube", ingest)),
      rutube(std::make_shared<FakeClient>("rutube", ingest)),
      vk(std::make_shared<FakeClient>("vk", ingest)) {}

platforms::PlatformMap FakeClients::map() const { return {{"youtube", youtube}, {"rutube", rutube}, {"vk", vk}}; }

}  // namespace lumar::testing
